/*
 * Decides from a window's label, its current address and its session whether it may use a
 * terminal, and in which folder. The label, the address and the quitting flag are checked before
 * the sessions table is locked; the session is then judged under that lock. Each refusal carries
 * the same text, so the reason stays hidden from the page.
 */
#include "commands_terminal/folder.h"

#include "app/desktop.h"
#include "app/window_page.h"
#include "commands_terminal/terminals.h"

namespace quillora::commands_terminal {

namespace {

std::unexpected<std::string> refused() { return std::unexpected(std::string(kNotAvailable)); }

}  // namespace

std::expected<std::filesystem::path, std::string> folder(const framework::AppHandle& app,
                                                         const framework::Window& window) {
  const std::string& label = window.label();
  if (!app::may_own_page(label)) return refused();
  auto url = window.current_url();
  if (!url) return refused();
  auto* desktop = app.try_state<app::Desktop>();
  auto* terminals = app.try_state<Terminals>();
  if (desktop == nullptr || terminals == nullptr) return refused();
  if (desktop->quitting.load(std::memory_order_acquire)) return refused();
  return desktop->sessions.with_locked(
      [&](session::SessionTable::Map& sessions) -> std::expected<std::filesystem::path, std::string> {
        // A window with a session never falls back to the home folder: if its checks fail, it is
        // refused.
        auto it = sessions.find(label);
        if (it != sessions.end()) {
          session::Session& session = it->second;
          if (!app::shows_own_page(label, *url, session.url()) || !session.is_running()) return refused();
          auto parent = session.path().parent_path();
          // A bare name such as "notes.md" has an empty parent, and "/" is its own parent; neither
          // gives a folder to run in.
          if (parent.empty() || parent == session.path()) return refused();
          return parent;
        }
        if (!app::shows_own_page(label, *url, std::nullopt)) return refused();
        auto home = terminals->context().home();
        if (!home) return refused();
        return *home;
      });
}

}  // namespace quillora::commands_terminal
