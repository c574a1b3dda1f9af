#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "git/remote.h"
#include "git/remote/askpass.h"
#include "git/runner.h"

namespace quillora::git::remote {

// Where the GitHub remotes are, and, for tests, the askpass helper's
// settings (by default from the context's `ToolPaths` and `github`).
struct NetworkOptions {
  GitHubRemote github = github_remote();
  std::optional<askpass::Settings> askpass;
};

// Runs git with `args` (in `cwd` when given) for a command that contacts
// `url`. For an https GitHub remote, with a stored GitHub login that the URL
// does not contradict and no password source of the user's own, git gets
// that login through the askpass helper, its credential helpers switched
// off and its tracing removed, and the token is redacted from its output.
// Every other case is a plain run. Either way the run is bounded by
// `git.network` (see `bound_network`). A helper that cannot start fails the run
// like a git that cannot start; the helper never outlives the run.
[[nodiscard]] RunResult git_remote(const Git& git, std::vector<std::string> args,
                                   const std::optional<std::filesystem::path>& cwd,
                                   const std::optional<std::string>& url, const NetworkOptions& options = {});

}  // namespace quillora::git::remote
