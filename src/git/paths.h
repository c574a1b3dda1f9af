#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Path checks shared by the readers of a repository.
namespace quillora::git::paths {

// The names of `path` below `root`, compared component by component; none
// when `path` does not lie in `root` (the root itself gives an empty list).
[[nodiscard]] std::optional<std::filesystem::path> below(const std::filesystem::path& root,
                                                         const std::filesystem::path& path);

// True when a name of `relative` is ".git" in any ASCII case.
[[nodiscard]] bool names_git_folder(const std::filesystem::path& relative);

// The names of `relative` decoded with replacement and joined by "/".
[[nodiscard]] std::string joined(const std::filesystem::path& relative);

// A page-supplied path that passed the checks, with the canonical root it
// was checked against.
struct CheckedPath {
  std::filesystem::path canonical_root;
  std::string normalized;
};

// The checks of `status::validate_repo_path`, keeping the canonical root for
// callers that go on to open the file.
[[nodiscard]] std::expected<CheckedPath, std::string> check_repo_path(const std::filesystem::path& root,
                                                                      std::string_view path);

// Where a resolved path may lead: into `canonical_root` and nowhere under a
// .git folder there. Errors: "path escapes repository via symlink", "cannot
// access .git internals".
[[nodiscard]] std::expected<void, std::string> check_resolved(const std::filesystem::path& canonical_root,
                                                              const std::filesystem::path& resolved);

}  // namespace quillora::git::paths
