#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "git/remote/network_run.h"
#include "git/runner.h"

// Changes to a repository that the page asks for.
namespace quillora::git::ops {

// Checks a repository URL the user typed and gives it trimmed. Only
// https://, ssh:// and git@host:path forms with a plausible host pass, and
// nothing that git could take for an option or that holds white space or
// control characters.
[[nodiscard]] std::expected<std::string, std::string> validate_remote_url(std::string_view url);

// Points the remote "origin" of `root` at the validated `url`, adding it when
// it does not exist yet; answers the validated URL. A refused URL never
// reaches git.
[[nodiscard]] std::expected<std::string, std::string> set_origin_remote(const Git& git,
                                                                        const std::filesystem::path& root,
                                                                        std::string_view url);

inline constexpr const char* kPullWithChanges =
    "Cannot pull while there are uncommitted changes. Commit or discard changes first.";
inline constexpr const char* kNoPushTarget = "No upstream or origin remote configured";

// Fast-forwards the current branch of `root` from its upstream; refused
// while the work tree has any change or untracked file. A failure answers
// git's failure text (stderr, else stdout).
[[nodiscard]] std::expected<void, std::string> pull_in_repo(const Git& git, const std::filesystem::path& root,
                                                            const remote::NetworkOptions& network = {});

// Pushes the current branch of `root` to its upstream, or to "origin" with
// the upstream set when it has none. A failure answers git's stderr.
[[nodiscard]] std::expected<void, std::string> push_in_repo(const Git& git, const std::filesystem::path& root,
                                                            const remote::NetworkOptions& network = {});

// Stages the validated `paths` (every change when empty) and commits them
// alone with the trimmed `message`; answers git's short id of HEAD. Every
// path is checked before anything runs, and git reads them literally, never
// as patterns.
[[nodiscard]] std::expected<std::string, std::string> commit_in_repo(const Git& git,
                                                                     const std::filesystem::path& root,
                                                                     std::string_view message,
                                                                     const std::vector<std::string>& paths);

// Replaces the work-tree copy of the validated `path` (read literally) with
// its staged version.
[[nodiscard]] std::expected<void, std::string> discard_file_in_repo(const Git& git,
                                                                    const std::filesystem::path& root,
                                                                    std::string_view path);

// Runs "git init" in `folder`, inside another work tree or not.
[[nodiscard]] std::expected<void, std::string> init_repo(const Git& git, const std::filesystem::path& folder);

}  // namespace quillora::git::ops
