/*
 * Pulls and pushes for the repository at `root`. Both run local git checks first, then work out
 * the URL the command will contact and hand it with the command to `git_remote`. An error names
 * the git command when the run itself failed, and carries git's own output when git exited with a
 * failure.
 */
#include <fmt/format.h>

#include "git/ops.h"
#include "git/remote.h"

namespace quillora::git::ops {

std::expected<void, std::string> pull_in_repo(const Git& git, const std::filesystem::path& root,
                                              const remote::NetworkOptions& network) {
  auto status = run_in(git, root, {"status", "--porcelain=v1"});
  if (!status) return std::unexpected(fmt::format("git status failed: {}", status.error().text));
  if (!status->status.success()) return std::unexpected(error_output(*status));
  if (!decode_output(status->out).empty()) return std::unexpected(kPullWithChanges);

  auto url = remote::remote_url(git, root, false, std::nullopt);
  // The `-c` setting overrides a configured rebase for this run, and `--ff-only` makes diverged
  // branches an error instead of a merge.
  auto pulled = remote::git_remote(git, {"-c", "pull.rebase=false", "pull", "--ff-only"}, root, url, network);
  if (!pulled) return std::unexpected(fmt::format("git pull failed: {}", pulled.error().text));
  if (!pulled->status.success()) return std::unexpected(failure_text(*pulled));
  return {};
}

std::expected<void, std::string> push_in_repo(const Git& git, const std::filesystem::path& root,
                                              const remote::NetworkOptions& network) {
  std::vector<std::string> args;
  std::optional<std::string> remote_name;
  auto succeeds = [&](std::vector<std::string> probe) {
    auto ran = run_in(git, root, std::move(probe));
    return ran && ran->status.success();
  };
  // `@{u}` resolves only when the current branch has an upstream.
  if (succeeds({"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"})) {
    args = {"push"};
  } else if (succeeds({"remote", "get-url", "origin"})) {
    // `-u` records the upstream, so the next push takes the branch above.
    args = {"push", "-u", "origin", "HEAD"};
    // Must match the remote in `args`: without a name, `remote_url` could choose another one from
    // the push settings.
    remote_name = "origin";
  } else {
    return std::unexpected(kNoPushTarget);
  }

  auto url = remote::remote_url(git, root, true, remote_name);
  auto pushed = remote::git_remote(git, std::move(args), root, url, network);
  if (!pushed) return std::unexpected(fmt::format("git push failed: {}", pushed.error().text));
  if (!pushed->status.success()) return std::unexpected(error_output(*pushed));
  return {};
}

}  // namespace quillora::git::ops
