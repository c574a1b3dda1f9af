/*
 * Checks a repository-relative path twice, first as text and then against the file system. The
 * text pass splits the path into names, refuses the forbidden ones and joins the rest again. The
 * second pass resolves the links of whatever part of that joined path exists and tests where it
 * ends up. `validate_repo_path` runs both and hands back only the joined text.
 */
#include <fmt/format.h>

#include <vector>

#include "base/text.h"
#include "git/paths.h"
#include "git/status.h"

namespace quillora::git {

namespace fs = std::filesystem;

namespace {

// The names of a relative path as the platform splits it: doubled and
// trailing separators and "." add nothing; ".." and ".git" are refused
// wherever they stand.
std::expected<std::vector<std::string_view>, std::string> names_of(std::string_view path) {
  // The views point into the caller's text. "a//./b/" gives "a" and "b".
  std::vector<std::string_view> names;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view name = path.substr(0, slash);
    // The last name has no slash after it, so the whole rest goes; npos + 1 would wrap to 0 and
    // the loop would never end.
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::unexpected("path traversal outside repository is not allowed");
    if (base::equal_ignoring_ascii_case(name, ".git")) return std::unexpected("cannot access .git internals");
    names.push_back(name);
  }
  return names;
}

// The nearest of `path` and its ancestors that exists, a dangling link
// included.
std::optional<fs::path> nearest_existing(fs::path path) {
  // When only "src" exists under the root, "src/new/a.txt" is tried, then "src/new", and "src" is
  // returned.
  while (true) {
    std::error_code error;
    (void)fs::symlink_status(path, error);
    if (!error) return path;
    fs::path parent = path.parent_path();
    // The parent of a file system root is that root itself, so without this test the climb would
    // not end.
    if (parent.empty() || parent == path) return std::nullopt;
    path = std::move(parent);
  }
}

}  // namespace

std::expected<paths::CheckedPath, std::string> paths::check_repo_path(const fs::path& root, std::string_view path) {
  // System calls stop at a NUL, so the path checked would differ from the path opened.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected("empty or invalid path");
  if (path.starts_with('/')) return std::unexpected("path must be relative to the repository");
  auto names = names_of(path);
  if (!names) return std::unexpected(names.error());
  // "." and "./" are not empty as text but leave no names.
  if (names->empty()) return std::unexpected("empty path");
  // Tested after the split, so "./-x" is refused too. "src/-x" passes, since git cannot take it
  // for an option.
  if (names->front().starts_with('-')) return std::unexpected("path must not start with '-'");

  std::error_code error;
  // `resolved` below is canonical as well, so the two can be compared name by name.
  CheckedPath checked{fs::canonical(root, error), {}};
  if (error) return std::unexpected(fmt::format("cannot resolve repository root: {}", error.message()));
  for (std::string_view name : *names) {
    if (!checked.normalized.empty()) checked.normalized += '/';
    checked.normalized += name;
  }
  auto existing = nearest_existing(checked.canonical_root / checked.normalized);
  if (!existing) return checked;
  // A dangling link counts as existing above but cannot be resolved here, so it is refused.
  const fs::path resolved = fs::canonical(*existing, error);
  if (error) return std::unexpected(fmt::format("cannot resolve path: {}", error.message()));
  if (auto inside = check_resolved(checked.canonical_root, resolved); !inside) return std::unexpected(inside.error());
  return checked;
}

std::expected<void, std::string> paths::check_resolved(const fs::path& canonical_root, const fs::path& resolved) {
  auto relative = below(canonical_root, resolved);
  if (!relative) return std::unexpected("path escapes repository via symlink");
  // A committed link to the .git folder would otherwise hand out its
  // config, remote credentials included.
  if (names_git_folder(*relative)) return std::unexpected("cannot access .git internals");
  return {};
}

std::expected<std::string, std::string> status::validate_repo_path(const fs::path& root, std::string_view path) {
  auto checked = paths::check_repo_path(root, path);
  if (!checked) return std::unexpected(checked.error());
  return std::move(checked->normalized);
}

}  // namespace quillora::git
