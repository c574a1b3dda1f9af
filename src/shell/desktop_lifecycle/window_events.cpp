/*
 * Handles what happens to a window: drops, focus, resizes, close requests, its destruction and the
 * end of its web process. window_event picks the handler by event type; a close is left to the
 * ending gate, which calls back into closing() to learn what the window means for a presentation.
 * When the window is destroyed, its entries in the shared tables are erased by label, and its
 * session is stopped after a delay.
 */
#include <memory>

#include "acp/commands.h"
#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "app/window_startup/window_startup.h"
#include "base/runtime.h"
#include "commands_git/save_gate.h"
#include "commands_present/lifecycle.h"
#include "commands_terminal/terminals.h"
#include "diagnostics/commands.h"
#include "open_requests/open_requests.h"
#include "shell/desktop_events.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/ending_gate.h"
#include "shell/hand_over.h"
#include "speech/media.h"

namespace quillora::shell::desktop_lifecycle {
namespace {

using present::session::ConsoleOf;
using present::session::Ordinary;

// The window is looked up again by label, since it may be gone by the time the resize is handled.
void resized(const framework::Window& window) {
  auto current = window.app().window(window.label());
  if (!current) return;
  commands_present::lifecycle::resized(*current);
  // A presenter console takes part in the presentation's resize above but is sent no fullscreen
  // state.
  if (app::is_presenter_console(window.label())) return;
  auto fullscreen = current->is_fullscreen();
  app::host_events::dispatch(*current, app::host_events::fullscreen(fullscreen.value_or(false)));
}

// Whether the close goes on now is the gate's to say; a close it holds
// back goes on by itself when it may.
void close_requested(const framework::Window& window, framework::CloseRequested& request) {
  if (!shell::ending_gate::close_may_go_on(window)) request.prevent_close();
}

// Releases everything other subsystems keep for the window, in a fixed
// order, one table lock at a time.
void destroyed(const framework::Window& window) {
  const std::string label = window.label();
  framework::AppHandle app = window.app();
  // Has to come before the presenting entry is erased below, because closing() finds a console's
  // owner through that table.
  if (auto answer = closing(window); const auto* console = std::get_if<ConsoleOf>(&answer)) {
    commands_present::lifecycle::stop(app, console->owner);
  }
  speech::media::forget(app, label);
  diagnostics::window_gone(label);
  if (auto* terminals = app.try_state<commands_terminal::Terminals>()) terminals->stop_window(label);
  if (auto* coding_agents = app.try_state<acp::commands::AcpHost>()) coding_agents->stop_window(label);

  auto& desktop = app.state<app::Desktop>();
  // A label left here would make the ending gate treat a later window of the same name as already
  // on its way out, and close it without asking about a running terminal program.
  desktop.closing.lock()->erase(label);
  // This also steps the hand-overs still undecided, so a quit that was waiting for this window's
  // page can go on.
  shell::hand_over::forget(app, label);
  commands_git::save_gate_of(app)->page_ended(label);
  app::window_startup::forget(app, label);
  if (desktop.mcp) desktop.mcp->set_exposure(label, std::nullopt);
  // This table is not keyed by window label, so the entries are searched by the label they hold.
  std::erase_if(*desktop.pdf_targets.lock(), [&](const auto& entry) { return entry.second.label == label; });
  desktop.present_locks.lock()->erase(label);
  desktop.chooser_drops.lock()->erase(label);

  std::optional<std::string> console;
  {
    // The inner scope frees the table before the console is destroyed: the console's own Destroyed
    // event comes back through closing(), which locks the same table.
    auto presenting = desktop.presenting.lock();
    if (auto it = presenting->find(label); it != presenting->end()) {
      console = it->second.console;
      presenting->erase(it);
    }
  }
  if (console) {
    if (auto console_window = app.window(*console)) (void)console_window->destroy();
  }

  // Taking the session out of the table leaves this code as its owner, so the stop_all at shutdown
  // does not find it there.
  if (auto session = desktop.sessions.take(label)) {
    // Stopped at once when the application stops first, so quitting ends
    // the host too. Without a thread the session is dropped at once, which
    // stops its host in the background all the same.
    auto owned = std::make_shared<session::Session>(std::move(*session));
    app::start_after(
        app, app::timings(app).session_stop_delay, [owned](bool) { std::move(*owned).stop(); }, nullptr);
  }
}

}  // namespace

// Before Desktop is registered there is no presentation to consult, so the close counts as
// ordinary.
present::session::Closing closing(const framework::Window& window) {
  auto* desktop = window.app().try_state<app::Desktop>();
  if (desktop == nullptr) return Ordinary{};
  bool quitting = desktop->quitting.load(std::memory_order_acquire);
  return desktop->presenting.with(
      [&](const auto& table) { return present::session::closing(window.label(), table, quitting); });
}

void window_event(const framework::Window& window, framework::WindowEvent& event) {
  // The event is visited by reference because close_requested writes its refusal into it; on a
  // copy, prevent_close would be lost.
  std::visit(
      [&window](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, framework::DragDrop>) {
          // The other drag phases are ignored: documents open once they are let go.
          if (e.phase == framework::DragPhase::Drop) {
            open_requests::open_dropped_documents(window.app(), window.label(), e.paths);
          }
        } else if constexpr (std::is_same_v<E, framework::Focused>) {
          diagnostics::window_focused(window.label(), e.focused);
        } else if constexpr (std::is_same_v<E, framework::Resized>) {
          resized(window);
        } else if constexpr (std::is_same_v<E, framework::CloseRequested>) {
          close_requested(window, e);
        } else if constexpr (std::is_same_v<E, framework::Destroyed>) {
          destroyed(window);
        } else if constexpr (std::is_same_v<E, framework::WebProcessEnded>) {
          // The window itself remains, so the clean-up is the one for a page, which leaves the
          // document session running.
          desktop_events::page_gone(window);
        }
      },
      event);
}

}  // namespace quillora::shell::desktop_lifecycle
