#include "shell/desktop_events.h"

#include <vector>

#include "acp/commands.h"
#include "app/app_state.h"
#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "app/window_startup/window_startup.h"
#include "framework/core/dialogs.h"
#include "commands_git/save_gate.h"
#include "commands_terminal/terminals.h"
#include "diagnostics/commands.h"
#include "open/open.h"
#include "open_requests/open_requests.h"
#include "shell/ending_gate.h"
#include "shell/hand_over.h"
#include "speech/media.h"

namespace quillora::shell::desktop_events {
namespace {

// Whether the exit goes on now is the gate's to say; an exit it holds
// back goes on by itself when it may.
void exit_requested(const framework::AppHandle& app, framework::ExitRequested& request) {
  if (!shell::ending_gate::exit_may_go_on(app, request)) request.prevent_exit();
}

void opened(const framework::AppHandle& app, const framework::Opened& event) {
  std::vector<std::filesystem::path> paths;
  for (const auto& url : event.urls) {
    auto path = open::resolve_opened_url(url);
    if (path) {
      paths.push_back(std::move(*path));
    } else {
      app::report(app, path.error());
    }
  }
  if (paths.empty()) return;
  if (app.try_state<app::Desktop>() == nullptr) {
    if (auto* pending = app.try_state<app::PendingOpens>()) {
      auto queued = pending->paths.lock();
      queued->insert(queued->end(), paths.begin(), paths.end());
    }
    return;
  }
  std::string target = open::focused(app).value_or(std::string(app::kMainLabel));
  open_requests::open_paths(app, target, std::move(paths));
}

}  // namespace

void on_run_event(framework::AppHandle& app, framework::RunEvent& event) {
  std::visit(
      [&app](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, framework::ExitRequested>) {
          exit_requested(app, e);
        } else if constexpr (std::is_same_v<E, framework::Opened>) {
          opened(app, e);
        } else if constexpr (std::is_same_v<E, framework::Reopen>) {
          handle_reopen(app, e.has_visible_windows);
        } else if constexpr (std::is_same_v<E, framework::Exit>) {
          shutdown(app);
        }
      },
      event);
}

void handle_reopen(const framework::AppHandle& app, bool has_visible_windows) {
  if (has_visible_windows) return;
  std::optional<framework::Window> chosen = app.window(app::kMainLabel);
  if (!chosen) {
    for (const auto& window : app.windows()) {
      if (!app::is_presenter_console(window.label())) {
        chosen = window;
        break;
      }
    }
  }
  if (chosen) {
    app::window_startup::focus(*chosen);
  } else {
    (void)app::window_startup::build_main(app, app::window_startup::Home{});
  }
}

void page_load(const framework::Window& window, const framework::PageLoadEvent& event) {
  if (event.phase == framework::PageLoadPhase::Started) page_gone(window);
}

void page_gone(const framework::Window& window) {
  const std::string& label = window.label();
  diagnostics::page_left(label);
  framework::AppHandle app = window.app();
  if (auto* terminals = app.try_state<commands_terminal::Terminals>()) terminals->stop_window(label);
  if (auto* coding_agents = app.try_state<acp::commands::AcpHost>()) coding_agents->stop_window(label);
  // The page that fed the window's exports is gone: nothing can finish them.
  speech::media::forget(app, label);
  // Its saves end with it, or a pull would wait for them in vain.
  commands_git::save_gate_of(app)->page_ended(label);
  // Nor can it finish a save: what it said of its edits no longer holds,
  // and what it handed over is kept beside its deck. Last: a hand-over
  // that waited for it may close the window now.
  shell::hand_over::page_ended(window);
}

void shutdown(const framework::AppHandle& app) {
  // The pages have had their hand-over: whatever still waits (a dialog, a
  // child, a lock, the network) ends now, while the services stop.
  app::request_stop(app);
  // Exports hold temporary folders; an encoding ends with the stop.
  speech::media::forget_all(speech::media::stages_of(app));
  if (auto* terminals = app.try_state<commands_terminal::Terminals>()) terminals->shutdown();
  if (auto* coding_agents = app.try_state<acp::commands::AcpHost>()) coding_agents->shutdown();
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return;
  if (desktop->mcp) desktop->mcp->shutdown();

  session::stop_all(desktop->sessions.take_all());
}

}  // namespace quillora::shell::desktop_events
