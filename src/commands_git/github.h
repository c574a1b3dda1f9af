#pragma once

#include <memory>

#include "base/tools.h"
#include "framework/core/app.h"
#include "git/github_account/account.h"

// The application's one GitHub device flow, kept with the application.
namespace quillora::commands_git {

struct GitHubFlow {
  std::shared_ptr<git::github_account::Flow> flow;
};

// Makes the flow with the application's context and quit, unless one is
// there already, and gives it.
std::shared_ptr<git::github_account::Flow> install_github_flow(const framework::AppHandle& app,
                                                               const base::Context& context);

// The installed flow; installed with the git context on first use.
[[nodiscard]] std::shared_ptr<git::github_account::Flow> github_flow_of(const framework::AppHandle& app);

}  // namespace quillora::commands_git
