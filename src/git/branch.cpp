/*
 * Lists, creates and switches local branches by running git in the repository root and turning the
 * result into values or error texts. The calls that create and switch first validate the name and
 * then work with the trimmed text that validation returns, not with the caller's raw one.
 * Validation applies its string rules first, so a name they refuse costs no git process. Nothing
 * is kept between calls; each one asks git afresh.
 */
#include "git/branch.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::git::branch {

namespace {

std::string invalid_name(std::string_view name) { return fmt::format("Invalid branch name: '{}'.", name); }

// Decodes whole scalars instead of bytes, so white space outside ASCII is found too. The caller
// passes a trimmed name, so a hit lies inside it: "my branch" is refused, while " main " has
// already become "main".
bool has_forbidden_character(std::string_view name) {
  for (std::size_t offset = 0; offset < name.size();) {
    const base::Utf8Step step = base::decode_utf8_step(name, offset);
    if (base::is_white_space(step.scalar) || base::is_control(step.scalar) || step.scalar == U'\\') return true;
    offset += step.length;
  }
  return false;
}

// The rules that need no git.
std::expected<void, std::string> check_without_git(std::string_view name) {
  if (name.empty()) return std::unexpected("Branch name must not be empty.");
  // In the switch commands the name is an argument of its own, where a leading dash would be read
  // as an option.
  if (name.starts_with('-')) return std::unexpected("Branch name must not start with '-'.");
  // To git "@" alone is a short form of HEAD. Case is ignored, so "head" is refused as well.
  if (name == "@" || base::equal_ignoring_ascii_case(name, "HEAD")) return std::unexpected("Branch name is reserved.");
  // "refs/heads/main" has to be stopped here: with the prefix added later it becomes
  // "refs/heads/refs/heads/main", which is a well-formed ref.
  if (name.starts_with('/') || name.starts_with("refs/") || name.find("@{") != std::string_view::npos) {
    return std::unexpected(invalid_name(name));
  }
  if (has_forbidden_character(name)) return std::unexpected("Branch name contains invalid characters.");
  return {};
}

}  // namespace

nlohmann::ordered_json to_json(const GitBranch& branch) {
  nlohmann::ordered_json json;
  json["name"] = branch.name;
  json["current"] = branch.current;
  return json;
}

std::expected<std::string, std::string> validate_branch_name(const Git& git, const std::filesystem::path& root,
                                                             std::string_view name) {
  const std::string trimmed(base::trim(name));
  if (auto checked = check_without_git(trimmed); !checked) return std::unexpected(checked.error());
  // The full ref is checked because check-ref-format by default wants a slash in it and would
  // refuse a plain "main".
  auto ran = run_in(git, root, {"check-ref-format", "refs/heads/" + trimmed});
  if (!ran) return std::unexpected(fmt::format("git check-ref-format failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(invalid_name(trimmed));
  return trimmed;
}

std::expected<std::vector<GitBranch>, std::string> list_branches_in_repo(const Git& git,
                                                                        const std::filesystem::path& root) {
  // Each output line is the HEAD mark, a tab (%09) and the short name. The mark is "*" for the
  // checked-out branch and a space for the others.
  auto ran = run_in(git, root,
                    {"for-each-ref", "--sort=-HEAD", "--sort=refname", "--format=%(HEAD)%09%(refname:short)",
                     "refs/heads"});
  if (!ran) return std::unexpected(fmt::format("git for-each-ref failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(error_output(*ran));

  // The views in the loop point into this string, so it must stay alive and unchanged until the
  // loop ends.
  const std::string text = base::decode_lossy(ran->out);
  std::vector<GitBranch> branches;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a line feed empties the rest. Without this case npos + 1 would wrap to 0
    // and the same line would be read forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view name = base::trim(line.substr(tab + 1));
    if (name.empty()) continue;
    branches.push_back(GitBranch{std::string(name), base::trim(line.substr(0, tab)) == "*"});
  }
  // std::string compares as unsigned bytes, which is the order of UTF-8.
  std::ranges::stable_sort(branches, [](const GitBranch& a, const GitBranch& b) {
    // With main checked out, the names Zed, dev and main come out as main, Zed, dev: the current
    // one leads, and "Z" is a smaller byte than "d".
    if (a.current != b.current) return a.current;
    return a.name < b.name;
  });
  return branches;
}

std::expected<std::string, std::string> create_branch_in_repo(const Git& git, const std::filesystem::path& root,
                                                              std::string_view name) {
  auto valid = validate_branch_name(git, root, name);
  if (!valid) return valid;
  // No lookup comes first, because "switch -c" itself refuses a branch that exists.
  auto ran = run_in(git, root, {"switch", "-c", *valid});
  if (!ran) return std::unexpected(fmt::format("git switch -c failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(failure_text(*ran));
  return valid;
}

std::expected<std::string, std::string> switch_branch_in_repo(const Git& git, const std::filesystem::path& root,
                                                              std::string_view name) {
  auto valid = validate_branch_name(git, root, name);
  if (!valid) return valid;
  // The full ref is looked up, so a tag or a remote branch of the same name does not count as a
  // match.
  auto exists = run_in(git, root, {"show-ref", "--verify", "--quiet", "refs/heads/" + *valid});
  // A lookup that could not run gets the same answer as a branch that is not there.
  if (!exists || !exists->status.success()) {
    return std::unexpected(fmt::format("Local branch '{}' does not exist.", *valid));
  }
  auto ran = run_in(git, root, {"switch", "--no-guess", *valid});
  if (!ran) return std::unexpected(fmt::format("git switch failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(failure_text(*ran));
  return valid;
}

}  // namespace quillora::git::branch
