#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/runner.h"

// The local branches of a repository: listing, creating and switching.
namespace quillora::git::branch {

struct GitBranch {
  std::string name;
  bool current = false;

  bool operator==(const GitBranch&) const = default;
};

// {"name", "current"}.
[[nodiscard]] nlohmann::ordered_json to_json(const GitBranch& branch);

// The name trimmed of Unicode white space when it may name a new or
// existing local branch. The cheap rules (empty, a leading "-", "@" and
// HEAD, "refs/" and "/", "@{", inner white space, control characters and
// backslashes) are decided here; git's own ref-format check, run in `root`,
// decides the rest.
[[nodiscard]] std::expected<std::string, std::string> validate_branch_name(const Git& git,
                                                                           const std::filesystem::path& root,
                                                                           std::string_view name);

// The local branches: the checked-out one first, then the others by the
// bytes of their names. A repository without commits has none.
[[nodiscard]] std::expected<std::vector<GitBranch>, std::string> list_branches_in_repo(
    const Git& git, const std::filesystem::path& root);

// Creates the branch at the current commit and checks it out; answers the
// trimmed name.
[[nodiscard]] std::expected<std::string, std::string> create_branch_in_repo(const Git& git,
                                                                            const std::filesystem::path& root,
                                                                            std::string_view name);

// Checks out an existing local branch (never one made up from a remote
// branch of that name); answers the trimmed name.
[[nodiscard]] std::expected<std::string, std::string> switch_branch_in_repo(const Git& git,
                                                                            const std::filesystem::path& root,
                                                                            std::string_view name);

}  // namespace quillora::git::branch
