/*
 * Checks the handle, then the registered state, before asking the sessions for the window's path,
 * so a call too early or too late answers nothing.
 */
#include "commands_git/window_document_path.h"

#include "app/desktop.h"

namespace quillora::commands_git {

std::optional<std::filesystem::path> window_document_path(const framework::AppHandle& app, std::string_view label) {
  if (!app.valid()) return std::nullopt;
  const auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return std::nullopt;
  return desktop->sessions.path_of(label);
}

}  // namespace quillora::commands_git
