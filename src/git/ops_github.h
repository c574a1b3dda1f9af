#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "git/runner.h"

// What is already set up on this machine for working with GitHub.
namespace quillora::git {

struct GitHubLocalStatus {
  bool configured = false;
  std::optional<std::string> login;
  std::optional<std::string> git_user_name;
  bool has_ssh_key = false;

  bool operator==(const GitHubLocalStatus&) const = default;
};

// {"configured","login","gitUserName","hasSshKey"}, in this order.
[[nodiscard]] nlohmann::ordered_json to_json(const GitHubLocalStatus& status);

}  // namespace quillora::git

namespace quillora::git::ops {

// The stored login (none also when the store fails), git's global
// user.name, whether HOME/.ssh holds an Ed25519 or RSA public key, and
// whether sign-in is configured. Changes nothing and never fails.
[[nodiscard]] GitHubLocalStatus github_local_status(const Git& git);

}  // namespace quillora::git::ops
