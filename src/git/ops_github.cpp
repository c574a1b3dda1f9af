/*
 * Gathers this machine's GitHub setup from the keychain, git's global configuration, the
 * environment and the home folder, and renders it as JSON. The probes are independent: one that
 * comes up empty leaves its field at the default and the next still runs, so the caller gets a
 * partly filled status instead of an error.
 */
#include "git/ops_github.h"

#include <filesystem>
#include <system_error>

#include "git/github_account/http.h"
#include "git/github_account/keychain.h"

namespace quillora::git {

nlohmann::ordered_json to_json(const GitHubLocalStatus& status) {
  nlohmann::ordered_json json;
  json["configured"] = status.configured;
  // An absent value becomes null, so the key is present either way.
  json["login"] = status.login ? nlohmann::ordered_json(*status.login) : nlohmann::ordered_json(nullptr);
  json["gitUserName"] =
      status.git_user_name ? nlohmann::ordered_json(*status.git_user_name) : nlohmann::ordered_json(nullptr);
  json["hasSshKey"] = status.has_ssh_key;
  return json;
}

}  // namespace quillora::git

namespace quillora::git::ops {

namespace {

bool metadata_readable(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  // A missing file sets the error code too, so this also tests existence, without opening the
  // file.
  return !error;
}

}  // namespace

GitHubLocalStatus github_local_status(const Git& git) {
  GitHubLocalStatus status;
  auto loaded = github_account::keychain::Keychain(git.context, git.stop).load();
  if (loaded && *loaded) status.login = (*loaded)->login;

  if (auto ran = run(git, command(git, {"config", "--global", "user.name"})); ran && ran->status.success()) {
    if (auto name = decode_output(ran->out); !name.empty()) status.git_user_name = std::move(name);
  }

  if (auto home = git.context.environment.get("HOME")) {
    const std::filesystem::path ssh = std::filesystem::path(*home) / ".ssh";
    status.has_ssh_key = metadata_readable(ssh / "id_ed25519.pub") || metadata_readable(ssh / "id_rsa.pub");
  }
  status.configured = github_account::configured_id(git.context.environment).has_value();
  return status;
}

}  // namespace quillora::git::ops
