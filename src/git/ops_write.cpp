/*
 * Changes a repository through git: commits, discards a file's edits, or creates the repository.
 * Paths from the caller go through `validate_repo_path` before any git command sees them, and each
 * step runs only if the one before it succeeded. A commit that fails after staging leaves the
 * files staged.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "git/ops.h"
#include "git/status.h"

namespace quillora::git::ops {

namespace {

// Before the subcommand: git then takes every path as it is written, so a
// file named "[x].vexa" or "*.vexa" never expands to other files.
constexpr const char* kLiteralPaths = "--literal-pathspecs";

}  // namespace

std::expected<std::string, std::string> commit_in_repo(const Git& git, const std::filesystem::path& root,
                                                       std::string_view message,
                                                       const std::vector<std::string>& paths) {
  const std::string trimmed(base::trim(message));
  if (trimmed.empty()) return std::unexpected("commit message must not be empty");
  std::vector<std::string> validated;
  // All paths are checked before the first git run, so one bad path leaves the index untouched.
  for (const std::string& path : paths) {
    auto checked = status::validate_repo_path(root, path);
    if (!checked) return std::unexpected(checked.error());
    validated.push_back(std::move(*checked));
  }

  std::vector<std::string> add{kLiteralPaths, "add"};
  if (validated.empty()) {
    // No paths means everything: new, changed and deleted files.
    add.emplace_back("-A");
  } else {
    add.emplace_back("--");
    add.insert(add.end(), validated.begin(), validated.end());
  }
  // Needed even with `--only` below, because git commit rejects a path it does not track yet.
  auto staged = run_in(git, root, std::move(add));
  if (!staged) return std::unexpected(fmt::format("git add failed: {}", staged.error().text));
  if (!staged->status.success()) return std::unexpected(error_output(*staged));

  std::vector<std::string> commit{kLiteralPaths, "commit"};
  // Keeps changes staged earlier out of this commit: with a.txt already staged and `paths` holding
  // b.txt, only b.txt is committed and a.txt stays staged.
  if (!validated.empty()) commit.emplace_back("--only");
  commit.emplace_back("-m");
  commit.push_back(trimmed);
  if (!validated.empty()) {
    commit.emplace_back("--");
    commit.insert(commit.end(), validated.begin(), validated.end());
  }
  auto committed = run_in(git, root, std::move(commit));
  if (!committed) return std::unexpected(fmt::format("git commit failed: {}", committed.error().text));
  if (!committed->status.success()) return std::unexpected(failure_text(*committed));

  // The commit is made: whatever this says, the call succeeded.
  auto id = run_in(git, root, {"rev-parse", "--short", "HEAD"});
  // An empty string means the id could not be read, not that the commit failed.
  return id ? decode_output(id->out) : std::string();
}

std::expected<void, std::string> discard_file_in_repo(const Git& git, const std::filesystem::path& root,
                                                      std::string_view path) {
  auto checked = status::validate_repo_path(root, path);
  if (!checked) return std::unexpected(checked.error());
  // Restores the file from the index, not from HEAD, so staged changes survive. An untracked path
  // makes git fail. The `--` keeps a file named like a branch from switching branches.
  auto ran = run_in(git, root, {kLiteralPaths, "checkout", "--", *checked});
  if (!ran) return std::unexpected(fmt::format("git checkout failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(error_output(*ran));
  return {};
}

// Running this on an existing repository succeeds and keeps its contents.
std::expected<void, std::string> init_repo(const Git& git, const std::filesystem::path& folder) {
  auto ran = run_in(git, folder, {"init"});
  if (!ran) return std::unexpected(fmt::format("git init failed: {}", ran.error().text));
  if (!ran->status.success()) return std::unexpected(error_output(*ran));
  return {};
}

}  // namespace quillora::git::ops
