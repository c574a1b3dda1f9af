#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app.h"
#include "git/branch.h"
#include "git/status.h"

// The git commands of a window: each acts on the repository that holds the
// document the window shows. The git each call runs ends when the window's
// git is stopped (see `WindowRuns`) or when the application quits.
namespace quillora::commands_git {

inline constexpr std::uint64_t kDefaultLogLimit = 10;
inline constexpr const char* kNotInRepository = "document is not in a git repository";

// The repository's status; `in_repo` false (not an error) without a
// document or repository.
[[nodiscard]] std::expected<git::status::GitStatusResult, std::string> git_status(const framework::AppHandle& app,
                                                                                 std::string_view label);

// The newest commits (10 when no limit is given); empty without a document
// or repository.
[[nodiscard]] std::expected<std::vector<git::status::GitCommitSummary>, std::string> git_log(
    const framework::AppHandle& app, std::string_view label, std::optional<std::uint64_t> limit);

// Points "origin" at `url`; answers the URL as stored.
[[nodiscard]] std::expected<std::string, std::string> git_set_remote(const framework::AppHandle& app,
                                                                     std::string_view label, std::string_view url);

// Fast-forwards the document's branch from its upstream, with no save of
// a deck in the repository in between. Waits for the network: call it off
// the main thread.
[[nodiscard]] std::expected<void, std::string> git_pull(const framework::AppHandle& app, std::string_view label);

// The refusal of a pull over a work tree with changes; the copies kept
// beside a deck that stand in its way are named. Runs git.
[[nodiscard]] std::string pull_refusal(const git::Git& git, const std::filesystem::path& root);

// Pushes the document's branch (setting its upstream on "origin" when it
// has none). Waits for the network: call it off the main thread.
[[nodiscard]] std::expected<void, std::string> git_push(const framework::AppHandle& app, std::string_view label);

// The local branches; none without a document or repository. Runs git.
[[nodiscard]] std::expected<std::vector<git::branch::GitBranch>, std::string> git_list_branches(
    const framework::AppHandle& app, std::string_view label);

// Creates and checks out, or checks out, the branch `name`; answers the
// trimmed name. Runs git.
[[nodiscard]] std::expected<std::string, std::string> git_create_branch(const framework::AppHandle& app,
                                                                        std::string_view label, std::string_view name);
[[nodiscard]] std::expected<std::string, std::string> git_switch_branch(const framework::AppHandle& app,
                                                                        std::string_view label, std::string_view name);

// Commits `paths` (every change when absent or empty) with `message`;
// answers the short id of the new commit.
[[nodiscard]] std::expected<std::string, std::string> git_commit(const framework::AppHandle& app,
                                                                 std::string_view label, std::string_view message,
                                                                 const std::optional<std::vector<std::string>>& paths);

// Throws away the work-tree changes of `path`.
[[nodiscard]] std::expected<void, std::string> git_discard_file(const framework::AppHandle& app,
                                                                std::string_view label, std::string_view path);

inline constexpr const char* kInitWithoutDocument = "Save the document locally before initializing Git.";
inline constexpr const char* kNoDocumentFolder = "Cannot determine document folder.";

// Makes the document's folder a repository (a nested one inside another
// work tree).
[[nodiscard]] std::expected<void, std::string> git_init(const framework::AppHandle& app, std::string_view label);

}  // namespace quillora::commands_git
