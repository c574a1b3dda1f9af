#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/remote/network_run.h"
#include "git/runner.h"

// Cloning a repository and finding the decks it holds.
namespace quillora::git::ops {

struct GitCloneResult {
  std::string repo_path;
  std::vector<std::string> vexa_files;
  std::optional<std::string> opened_document;

  bool operator==(const GitCloneResult&) const = default;
};

// {"repoPath", "vexaFiles", "openedDocument"}.
[[nodiscard]] nlohmann::ordered_json to_json(const GitCloneResult& result);

// The folder a clone of the validated `url` gets: its last path segment
// without a ".git" suffix, every character outside ASCII letters, digits,
// "_", "-" and "." replaced by "-", without "-" and "." at either end;
// "repository" when nothing is left.
[[nodiscard]] std::string clone_folder_name(std::string_view url);

// The search stops at this depth: the clone folder is depth 0.
inline constexpr int kDeckSearchDepth = 3;

// Appends the decks (regular files named *.vexa in any letter case) below
// `folder` to `found`, never following a link and skipping hidden entries
// and node_modules. Unreadable folders and entries are left out.
void collect_vexa_files(const std::filesystem::path& folder, int depth, std::vector<std::filesystem::path>& found);

// Orders decks found in `clone`: its top "main.vexa" first, then by path,
// component by component, as bytes.
void sort_decks(const std::filesystem::path& clone, std::vector<std::filesystem::path>& decks);

// Clones `url` into a new folder below `parent` (refused when anything, a
// dangling link included, is already there) and lists its decks. A failed
// clone leaves what git left.
[[nodiscard]] std::expected<GitCloneResult, std::string> clone_repo(const Git& git, std::string_view url,
                                                                    const std::filesystem::path& parent,
                                                                    const remote::NetworkOptions& network = {});

}  // namespace quillora::git::ops
