#include "git/remote.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::git::remote {

namespace {

std::optional<std::string> config_value(const Git& git, const std::filesystem::path& root, const std::string& key) {
  return text(git, command(git, {"config", "--get", key}, root));
}

std::optional<std::string> push_remote_name(const Git& git, const std::filesystem::path& root,
                                            const std::string& branch) {
  for (const std::string& key : {fmt::format("branch.{}.pushRemote", branch), std::string("remote.pushDefault"),
                                 fmt::format("branch.{}.remote", branch)}) {
    if (auto name = config_value(git, root, key)) return name;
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
