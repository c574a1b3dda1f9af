/*
 * Turns a chosen menu item into its action. The item's id is parsed into a typed route, and
 * menu_event picks the branch for that type: some branches dispatch a script to a window's page,
 * others act natively. Native work that may wait goes through in_background, with the focused
 * window and the path settled beforehand, so a later change of focus does not redirect it.
 * Failures of that work reach the user through app::report.
 */
#include <fmt/format.h>

#include <cerrno>
#include <functional>
#include <system_error>

#include "app/app_state.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/runtime.h"
#include "base/process.h"
#include "commands_doc/documents.h"
#include "commands_doc/recent_commands.h"
#include "commands_doc/reveal.h"
#include "commands_git/window_document_path.h"
#include "diagnostics/commands.h"
#include "open/open.h"
#include "recent/store.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/menu/refresh.h"
#include "shell/menu/route.h"

namespace quillora::shell::desktop_lifecycle {
namespace {
namespace route = shell::menu::route;

// The focused window if it still exists, else "main".
std::optional<framework::Window> target_window(const framework::AppHandle& app) {
  // The label may name a window that has since gone, so it is looked up again before use; the
  // result is empty when "main" is missing too.
  if (auto focused = open::focused(app)) {
    if (auto window = app.window(*focused)) return window;
  }
  return app.window(app::kMainLabel);
}

// A menu action that waits (a child, a host, a dialog, a file) runs as
// blocking work: quitting stops it and waits for it before the state it
// uses goes. When no thread can be made for it, the user learns why
// nothing happened.
void in_background(const framework::AppHandle& app, std::move_only_function<void()> action) {
  // EAGAIN is the error a failed thread creation gives, so its text serves as the explanation.
  app::start_blocking(app, std::move(action), [app] { app::report(app, base::error_text(EAGAIN)); });
}

// Has no fallback to "main": without a focused window the command is dropped rather than sent to a
// deck the user did not pick.
void in_focused_window(const framework::AppHandle& app, std::string_view script) {
  if (auto focused = open::focused(app)) app::host_events::dispatch(app, *focused, script);
}

// Unlike in_focused_window, this still reaches "main" when no window has the focus.
void in_target_window(const framework::AppHandle& app, std::string_view script) {
  if (auto window = target_window(app)) app::host_events::dispatch(*window, script);
}

void reveal_in_finder(const framework::AppHandle& app) {
  std::optional<std::filesystem::path> document;
  // Read before the work is queued, so the document is the one in focus at the time of the choice.
  // It stays empty without a focused window, and resolve_reveal_target then decides whether there
  // is anything to show.
  if (auto focused = open::focused(app)) document = commands_git::window_document_path(app, *focused);
  in_background(
      app, [app, document = std::move(document)] {
        auto target = commands_doc::resolve_reveal_target(document);
        if (!target) return;
        if (auto revealed = commands_doc::reveal_path_in_finder(commands_doc::context_of(app), *target,
                                                                app::stop_token(app));
            !revealed) {
          app::report(app, revealed.error());
        }
      });
}

// The entry is looked up in the list the menu was built from, so a choice
// always opens the document its label showed, even when the list has
// changed since.
void open_recent(const framework::AppHandle& app, std::size_t index) {
  auto* state = app.try_state<app::MenuState>();
  if (state == nullptr) return;
  // The path is taken out as a value while the list is held, so the background work does not refer
  // to shared state.
  std::optional<std::filesystem::path> path = state->shown_recent.with(
      [&](const recent::RecentList& shown) -> std::optional<std::filesystem::path> {
        // With three entries shown, indexes 0 to 2 are valid and 3 is ignored.
        if (index >= shown.size()) return std::nullopt;
        return shown[index];
      });
  if (!path) return;
  std::optional<std::string> focused = open::focused(app);
  in_background(
      app, [app, focused, path = std::move(*path)] {
        std::error_code error;
        // The error_code overload does not throw on the worker. A folder, or a path whose status
        // cannot be read, gives false and is handled like a missing file.
        if (std::filesystem::is_regular_file(path, error)) {
          open::open_path(app, focused, path);
          return;
        }
        auto forgotten = commands_doc::forget_recent_entry(app, path);
        std::string message = fmt::format("{} could not be found and was removed from Open Recent.", recent::label(path));
        if (!forgotten) message += "\n" + forgotten.error();
        app::report(app, std::move(message));
      });
}

void page_command(const framework::AppHandle& app, std::string_view id) {
  if (id == "show-memos") shell::menu::refresh_menu(app);
  if (auto window = target_window(app)) {
    app::host_events::dispatch(*window, app::host_events::command(id));
    return;
  }
  // The other commands need a page to carry them out, so without a window they end here.
  if (id != "new") return;
  // No window left to ask: create the deck natively.
  in_background(
      app, [app] {
        auto created = commands_doc::create_and_open(app, std::nullopt, std::nullopt, std::nullopt);
        if (!created) app::report(app, created.error());
      });
}

}  // namespace

void menu_event(framework::AppHandle& app, const framework::MenuEvent& event) {
  // An id that route does not recognise is ignored without a message.
  auto chosen = route::route(event.id);
  if (!chosen) return;
  std::visit(
      [&app](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        // The chain has no final else: a route type without a branch here compiles and does
        // nothing, so a new one needs its own branch.
        if constexpr (std::is_same_v<R, route::Open>) {
          open::pick_and_open(app, open::focused(app));
        } else if constexpr (std::is_same_v<R, route::SaveAs>) {
          in_focused_window(app, app::host_events::kSaveAs);
        } else if constexpr (std::is_same_v<R, route::ChooseDocument>) {
          in_focused_window(app, app::host_events::kChooseDocument);
        } else if constexpr (std::is_same_v<R, route::CheckForUpdates>) {
          in_target_window(app, app::host_events::kCheckUpdates);
        } else if constexpr (std::is_same_v<R, route::Settings>) {
          in_target_window(app, app::host_events::kSettings);
        } else if constexpr (std::is_same_v<R, route::RevealInFinder>) {
          reveal_in_finder(app);
        } else if constexpr (std::is_same_v<R, route::OpenDiagnosticLogs>) {
          diagnostics::open_folder_from_menu([app](const std::string& text) { app::report(app, text); });
        } else if constexpr (std::is_same_v<R, route::Recent>) {
          open_recent(app, r.index);
        } else if constexpr (std::is_same_v<R, route::Page>) {
          page_command(app, r.id);
        }
      },
      *chosen);
}

}  // namespace quillora::shell::desktop_lifecycle
