#include "git/remote.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::git::remote {

namespace {

std::optional<std::string> config_value(const Git& git, const std::filesystem::path& root, const std::string& key) {
  return text(git, command(git, {"config", "--get", key}, root));
}

// The value `git config --get key` would give, from the output of
// `git config -z --list`: the last one set, if it is text that is not
// blank. `key` is as the listing writes it: section and name in lower case,
// the branch as it is.
std::optional<std::string> listed_value(std::string_view listing, std::string_view key) {
  std::optional<std::string_view> last;
  while (!listing.empty()) {
    const std::size_t end = std::min(listing.find('\0'), listing.size());
    const std::string_view entry = listing.substr(0, end);
    listing.remove_prefix(std::min(end + 1, listing.size()));
    const std::size_t newline = entry.find('\n');
    if (entry.substr(0, newline) != key) continue;
    // A name with no value at all ("[remote] pushDefault") is blank to
    // `--get` as well.
    last = newline == std::string_view::npos ? std::string_view() : entry.substr(newline + 1);
  }
  if (!last || !base::is_valid_utf8(*last)) return std::nullopt;
  const std::string_view value = base::trim(*last);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// Where a push goes, as git chooses it: the branch's pushRemote, then
// remote.pushDefault, then the branch's remote, then "origin". Read from one
// listing of the configuration: a git run for each setting would cost a
// process start each before every push.
std::optional<std::string> push_remote_name(const Git& git, const std::filesystem::path& root,
                                            const std::string& branch) {
  auto ran = run(git, command(git, {"config", "-z", "--list"}, root));
  const std::string_view listing = ran && ran->status.success() ? std::string_view(ran->out) : std::string_view();
  for (const std::string& key : {fmt::format("branch.{}.pushremote", branch), std::string("remote.pushdefault"),
                                 fmt::format("branch.{}.remote", branch)}) {
    if (auto name = listed_value(listing, key)) return name;
  }
  return "origin";
}

}  // namespace

std::optional<std::string> text(const Git& git, const base::Command& prepared) {
  auto ran = run(git, prepared);
  if (!ran || !ran->status.success()) return std::nullopt;
  if (!base::is_valid_utf8(ran->out)) return std::nullopt;
  std::string_view value = base::trim(ran->out);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

bool is_trace_variable(std::string_view name) {
  const std::string decoded = base::decode_lossy(name);
  if (decoded.size() > 8 && decoded.starts_with("GIT_TRACE")) return true;
  return decoded == "GIT_CURL_VERBOSE";
}

void quiet_trace(base::Command& prepared) { prepared.env_remove_if(&is_trace_variable); }

std::optional<std::string> remote_url(const Git& git, const std::filesystem::path& root, bool push,
                                      const std::optional<std::string>& remote_name) {
  std::optional<std::string> name = remote_name;
  if (!name) {
    auto branch = text(git, command(git, {"symbolic-ref", "--short", "HEAD"}, root));
    if (!branch) return std::nullopt;
    name = push ? push_remote_name(git, root, *branch)
                : config_value(git, root, fmt::format("branch.{}.remote", *branch));
    if (!name) return std::nullopt;
  }
  std::vector<std::string> args{"remote", "get-url", "--all"};
  if (push) args.emplace_back("--push");
  args.emplace_back("--");
  args.push_back(*name);
  auto url = text(git, command(git, std::move(args), root));
  if (!url || url->find('\n') != std::string::npos) return std::nullopt;
  return url;
}

GitHubRemote github_remote() { return GitHubRemote{"https", std::string(kGitHubWebHost), 443}; }

std::optional<base::Url> github_url(std::string_view url, const GitHubRemote& github) {
  auto parsed = base::parse_url(url);
  if (!parsed) return std::nullopt;
  if (parsed->scheme != github.scheme) return std::nullopt;
  if (parsed->host != github.host) return std::nullopt;
  if (parsed->port_or_known_default() != github.port) return std::nullopt;
  if (!parsed->password.empty()) return std::nullopt;
  if (parsed->query) return std::nullopt;
  if (parsed->fragment) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> clone_url(const Git& git, std::string_view url) {
  return text(git, command(git, {"ls-remote", "--get-url", "--", std::string(url)}));
}

}  // namespace quillora::git::remote
