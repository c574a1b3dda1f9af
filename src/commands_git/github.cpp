/*
 * Creates the application's device flow on first request and hands out the stored one afterwards.
 */
#include "commands_git/github.h"

#include "app/runtime.h"
#include "commands_git/repository.h"

namespace quillora::commands_git {

std::shared_ptr<git::github_account::Flow> install_github_flow(const framework::AppHandle& app,
                                                               const base::Context& context) {
  // Returns before `context` is read, so a later caller's context changes nothing.
  if (const auto* installed = app.try_state<GitHubFlow>()) return installed->flow;
  git::github_account::FlowOptions options;
  options.context = context;
  options.stop = app::stop_token(app);
  // A second caller racing here loses its flow to the first one's.
  (void)app.manage(GitHubFlow{git::github_account::Flow::create(std::move(options))});
  // Read back from the application, so racing callers end up sharing one flow.
  return app.try_state<GitHubFlow>()->flow;
}

std::shared_ptr<git::github_account::Flow> github_flow_of(const framework::AppHandle& app) {
  return install_github_flow(app, git_of(app).context);
}

}  // namespace quillora::commands_git
