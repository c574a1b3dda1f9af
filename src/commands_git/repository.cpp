/*
 * Gathers what a git command needs from the application's state: how to run git, how to reach the
 * network, and which repository holds the window's document. Nothing is cached here, so a changed
 * document or registration shows in the next call.
 */
#include "commands_git/repository.h"

#include "app/runtime.h"
#include "commands_git/window_document_path.h"
#include "git/status.h"

namespace quillora::commands_git {

git::Git git_of(const framework::AppHandle& app) {
  // An invalid handle is treated like one with nothing registered.
  const auto* registered = app.valid() ? app.try_state<base::Context>() : nullptr;
  return git::Git{registered != nullptr ? *registered : base::Context::from_process(), app::stop_token(app)};
}

git::remote::NetworkOptions network_of(const framework::AppHandle& app) {
  const auto* registered = app.valid() ? app.try_state<git::remote::NetworkOptions>() : nullptr;
  return registered != nullptr ? *registered : git::remote::NetworkOptions{};
}

std::optional<std::filesystem::path> window_repo_root(const framework::AppHandle& app, std::string_view label) {
  auto found = window_document_and_repo(app, label);
  if (!found) return std::nullopt;
  return std::move(found->root);
}

std::optional<DocumentAndRepo> window_document_and_repo(const framework::AppHandle& app, std::string_view label) {
  auto document = window_document_path(app, label);
  if (!document) return std::nullopt;
  // Runs under the application's stop token from `git_of`, not under a `WindowRun`.
  auto root = git::status::find_repo_root(git_of(app), *document);
  if (!root) return std::nullopt;
  return DocumentAndRepo{std::move(*document), std::move(*root)};
}

}  // namespace quillora::commands_git
