#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/diff_result.h"
#include "git/runner.h"

// Reading a repository: where it is, what changed, its history and the
// content of files before and after a change.
namespace quillora::git::status {

// One changed or untracked file: its path as git names it (the new path of
// a moved file) and one letter, "?", "D", "A" or "M".
struct GitChange {
  std::string path;
  std::string status;

  bool operator==(const GitChange&) const = default;
};

struct GitStatusResult {
  bool in_repo = false;
  std::string branch;
  std::vector<GitChange> changes;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  bool has_upstream = false;
  bool has_origin = false;
  std::optional<std::string> origin_url;
  bool has_document = false;
  std::optional<std::string> current_document;
  // The list of changes was cut at its cap: more files changed than
  // `changes` names, so "every change shown" is not every change.
  bool truncated = false;

  bool operator==(const GitStatusResult&) const = default;
};

struct GitCommitSummary {
  std::string sha;
  std::string short_sha;
  std::string summary;
  std::string author;
  std::string relative_time;

  bool operator==(const GitCommitSummary&) const = default;
};

struct GitCommitDiffResult {
  std::string sha;
  std::string summary;
  std::vector<GitDiffResult> files;
};

// The records as the page receives them, keys in declared order.
[[nodiscard]] nlohmann::ordered_json to_json(const GitChange& change);
[[nodiscard]] nlohmann::ordered_json to_json(const GitStatusResult& status);
[[nodiscard]] nlohmann::ordered_json to_json(const GitCommitSummary& commit);
[[nodiscard]] nlohmann::ordered_json to_json(const GitCommitDiffResult& diff);

// The canonical top folder of the work tree holding `path` (a folder, or a
// file that need not exist, looked up through its folder). None outside a
// work tree, inside a .git folder, in a bare repository, or when git cannot
// run.
[[nodiscard]] std::optional<std::filesystem::path> find_repo_root(const Git& git, const std::filesystem::path& path);

// The most of git's list of changes that is read (some 300,000 paths): a
// larger list keeps its first whole records.
inline constexpr std::size_t kMaxStatusBytes = 32 * 1024 * 1024;

// Branch, changes, upstream counts and origin of the repository at `root`,
// with `in_repo` and `has_document` set and `current_document` left empty.
// `list_cap` bounds the list of changes read (tests make it small).
[[nodiscard]] std::expected<GitStatusResult, std::string> status_in_repo(const Git& git,
                                                                         const std::filesystem::path& root,
                                                                         std::size_t list_cap = kMaxStatusBytes);

// `document` relative to the canonical `root`, its names joined by "/";
// none when it cannot be resolved or lies outside.
[[nodiscard]] std::optional<std::string> document_in_repo(const std::filesystem::path& root,
                                                          const std::filesystem::path& document);

// The newest commits, newest first; `limit` is held to 1 to 30. A
// repository without commits has an empty history.
[[nodiscard]] std::expected<std::vector<GitCommitSummary>, std::string> log_in_repo(
    const Git& git, const std::filesystem::path& root, std::uint64_t limit);

// Checks a repository-relative path from the page before it reaches git or
// the file system, and gives it normalised (names joined by "/"). Refuses
// parent components, .git in any case, a leading "-" and anything a link
// would carry outside the work tree or into a .git folder.
[[nodiscard]] std::expected<std::string, std::string> validate_repo_path(const std::filesystem::path& root,
                                                                         std::string_view path);

// Lets a test act between the check of a path and the read of its file.
struct DiffHooks {
  std::function<void()> after_validation;
};

// The file `path` as committed in HEAD and as it is in the work tree.
[[nodiscard]] std::expected<GitDiffResult, std::string> diff_in_repo(const Git& git,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view path,
                                                                     const DiffHooks& hooks = {});

// The subject of commit `sha` (4 to 40 hexadecimal digits) and up to 20 of
// the files it changed, each before and after.
[[nodiscard]] std::expected<GitCommitDiffResult, std::string> commit_diff_in_repo(const Git& git,
                                                                                  const std::filesystem::path& root,
                                                                                  std::string_view sha);

}  // namespace quillora::git::status
