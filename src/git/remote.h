#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/process.h"
#include "base/url.h"
#include "git/runner.h"

// A repository's remotes, and the two run helpers that reading them needs.
namespace quillora::git::remote {

// Runs `prepared` and gives the single value git printed: none when git
// cannot start, fails, prints anything that is not UTF-8 as it stands, or
// prints only white space. The value is trimmed; it may still hold several
// lines.
[[nodiscard]] std::optional<std::string> text(const Git& git, const base::Command& prepared);

// True for the names of git's tracing variables: longer than 8 bytes and
// beginning "GIT_TRACE", or exactly "GIT_CURL_VERBOSE". Case-sensitive.
[[nodiscard]] bool is_trace_variable(std::string_view name);

// Removes git's tracing variables from the environment `prepared` will pass,
// so a run that carries a credential never writes it to a trace. Variables
// set on the command afterwards are kept.
void quiet_trace(base::Command& prepared);

// The URL a pull (`push` false) or a push would contact: the named remote,
// else the one the current branch's settings choose; none on a detached
// HEAD, without a matching setting, or for a remote with several URLs.
[[nodiscard]] std::optional<std::string> remote_url(const Git& git, const std::filesystem::path& root, bool push,
                                                    const std::optional<std::string>& remote_name);

// Where the GitHub remotes live: https on the web host, port 443 in the
// application; tests pass a loopback value.
struct GitHubRemote {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};
inline constexpr std::string_view kGitHubWebHost = "github.com";
[[nodiscard]] GitHubRemote github_remote();

// The parsed URL when `url` is an https remote on `github`: that scheme and
// host exactly, no other port, no password, no query and no fragment. The
// parser lower-cases scheme and host and drops the default port first.
[[nodiscard]] std::optional<base::Url> github_url(std::string_view url, const GitHubRemote& github);

// The URL git will really contact when cloning `url` (after the user's
// rewriting rules); none when git fails or says nothing.
[[nodiscard]] std::optional<std::string> clone_url(const Git& git, std::string_view url);

}  // namespace quillora::git::remote
