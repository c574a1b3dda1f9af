/*
 * Runs a window's presentation from its start to the way back. `present` and `finish` take the
 * same per-label lock, so their steps do not interleave, and each looks the desktop state up again
 * once its turn comes. The `presenting` table carries what one step leaves for another: the
 * console's label, the state to restore and the settled flag. `finish_held` takes that record out,
 * which makes a second finish harmless. `resized` and `stop` start a finish from window events
 * without waiting for it.
 */
#include "commands_present/lifecycle.h"

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "base/url.h"
#include "commands_present/native.h"
#include "commands_present/services.h"
#include "present/same_origin.h"
#include "present_screens/screens.h"

namespace quillora::commands_present::lifecycle {

namespace {

constexpr std::string_view kCurrentDisplay = "current";
constexpr std::string_view kNotReady = "the application is not ready";

// Three outcomes: no audience asked for is a success holding nothing, so the caller leaves the
// window where it is; a screen; or an error. "current" falls back to the primary screen, but a
// display id that is not in the list is refused, not replaced.
std::expected<std::optional<present::Screen>, std::string> audience_screen(
    const framework::Window& window, const std::vector<present::Screen>& screens,
    const std::optional<std::string>& audience) {
  if (!audience) return std::optional<present::Screen>{};
  if (*audience == kCurrentDisplay) {
    if (auto current = present_screens::current_screen(window)) return current;
    if (auto primary = present_screens::primary_screen(window)) return primary;
    return std::unexpected(std::string(kAudienceDisplayGone));
  }
  if (auto found = present::find(screens, *audience)) return found;
  return std::unexpected(std::string(kAudienceDisplayGone));
}

// Saves how to put the window back, unless the presentation has a saved
// state already. The table is never locked across the snapshot's waits.
void save_restore(app::Desktop& desktop, const framework::Window& window) {
  const std::string& label = window.label();
  // The first saved state wins: presenting again while already fullscreen would otherwise record
  // the presenting frame as the one to return to. `table[label]` also makes the record when there
  // is none.
  const bool saved = desktop.presenting.with([&](auto& table) { return table[label].restore.has_value(); });
  if (saved) return;
  auto taken = snapshot(window);
  if (!taken) return;
  desktop.presenting.with([&](auto& table) { table[label].keep(std::move(*taken)); });
}

// Opens the window's console, or navigates the one already open. With `presenter_given` the focus
// is left to `present_held`, which gives it after moving the console.
std::expected<void, std::string> show_console(app::Desktop& desktop, const framework::Window& window,
                                              const std::string& url, bool presenter_given) {
  auto page = window.current_url();
  if (!page) return std::unexpected(page.error());
  // The console may show only a page of the origin the window itself shows now. Checked before a
  // console is opened or navigated, so a refused url leaves an open one on its page.
  if (!base::parse_url(url) || !present::same_origin(*page, url)) {
    return std::unexpected(std::string(kPresenterPageInvalid));
  }
  const framework::AppHandle app = window.app();
  // The label is derived, not stored: window "main" always gets "presenter-main", so presenting
  // twice finds the same console again.
  const std::string label = console_label(window.label());
  std::optional<framework::Window> console = app.window(label);
  if (console) {
    if (auto navigated = console->navigate(url); !navigated) return std::unexpected(navigated.error());
  } else {
    framework::WindowOptions options;
    options.label = label;
    options.url = framework::WindowUrl::external(url);
    options.title = std::string(kConsoleTitle);
    options.inner_size = framework::Size{kConsoleWidth, kConsoleHeight};
    options.min_inner_size = framework::Size{kConsoleMinWidth, kConsoleMinHeight};
    // Our windows start hidden; a console nobody can see is no console.
    options.visible = true;
    auto created = app.create_window(std::move(options));
    if (!created) return std::unexpected(created.error());
    console = *created;
  }
  // `finish_held` destroys the console named here, so a reused console is recorded as well as a
  // new one. Without an audience this may be what creates the record, one with no state to
  // restore.
  desktop.presenting.with([&](auto& table) { table[window.label()].console = label; });
  if (!presenter_given) (void)console->focus();
  return {};
}

std::expected<void, std::string> go_fullscreen(app::Desktop& desktop, const framework::Window& window,
                                               const present::Screen& screen) {
  // Cleared before the window leaves fullscreen: when a running presentation moves to another
  // display, `resized` would otherwise take that step for the user leaving and end it.
  set_settled(desktop, window.label(), false);
  settle_fullscreen(window, false);
  if (auto asked = enter_fullscreen_on(window, screen); !asked) return asked;
  settle_fullscreen(window, true);
  // The wait reports nothing, so the state is read once more. A window that is still not
  // fullscreen, or cannot be read, stays unsettled: the call succeeds all the same, and `resized`
  // will not end the presentation.
  if (window.is_fullscreen().value_or(false)) set_settled(desktop, window.label(), true);
  return {};
}

}  // namespace

std::string console_label(std::string_view label) { return fmt::format("{}{}", app::kPresenterPrefix, label); }

std::shared_ptr<base::AsyncLock> present_lock(app::Desktop& desktop, std::string_view label) {
  return desktop.present_locks.with([&](auto& locks) {
    // Lookup and insertion share one hold of the table, so two first callers get the same lock.
    auto it = locks.find(label);
    if (it == locks.end()) it = locks.emplace(std::string(label), base::AsyncLock::make()).first;
    return it->second;
  });
}

namespace {

app::Desktop* desktop_of(const framework::Window& window) {
  const framework::AppHandle app = window.app();
  return app.valid() ? app.try_state<app::Desktop>() : nullptr;
}

// `present`'s steps, with the window's lock held, on the blocking pool.
std::expected<void, std::string> present_held(app::Desktop& desktop, const framework::Window& window,
                                              const std::optional<std::string>& url,
                                              const std::optional<std::string>& audience,
                                              const std::optional<std::string>& presenter) {
  const framework::AppHandle app = window.app();
  const auto screens = present_screens::screens(window);
  // An unknown presenter id counts as none given, unlike an unknown audience id, which is an
  // error.
  const std::optional<present::Screen> presenter_screen =
      presenter ? present::find(screens, *presenter) : std::nullopt;
  // Settled before anything is changed: a missing audience display leaves the window and its
  // record untouched.
  auto audience_found = audience_screen(window, screens, audience);
  if (!audience_found) return std::unexpected(audience_found.error());
  const std::optional<present::Screen>& audience_at = *audience_found;

  native::watch(window);
  // Must come before fullscreen, which replaces the frame being saved. A call without an audience
  // does not move the window, so it saves nothing.
  if (audience_at) save_restore(desktop, window);

  if (url) {
    // An error from here on keeps what was recorded so far, so a later `finish` can still destroy
    // the console and put the window back.
    if (auto shown = show_console(desktop, window, *url, presenter_screen.has_value()); !shown) return shown;
  }
  if (audience_at) {
    if (auto entered = go_fullscreen(desktop, window, *audience_at); !entered) return entered;
  }
  // Last, so the console has the focus once the audience window has settled. Without a url this
  // moves a console that is already open, and does nothing when there is none.
  if (presenter_screen) {
    if (auto console = app.window(console_label(window.label()))) {
      cover(*console, *presenter_screen);
      (void)console->focus();
    }
  }
  return {};
}

// `finish`'s steps, with the window's lock held, on the blocking pool.
void finish_held(app::Desktop& desktop, const framework::Window& window) {
  const framework::AppHandle app = window.app();
  // Taking the record out in one step frees the table before the waits below. It also hides the
  // window from `resized`, so leaving fullscreen here starts no further finish.
  auto record = desktop.presenting.with([&](auto& table) -> std::optional<present::session::Presenting> {
    auto node = table.extract(window.label());
    if (node.empty()) return std::nullopt;
    return std::move(node.mapped());
  });
  if (!record) return;
  if (record->console) {
    if (auto console = app.window(*record->console)) (void)console->destroy();
  }
  // No saved state means there is nothing to put back, as after a call that opened just the
  // console.
  if (!record->restore) return;
  // The window leaves fullscreen before its frame is set, since a frame set during the change
  // would race with the window manager.
  settle_fullscreen(window, false);
  restore(window, *record->restore);
  // A window that was fullscreen before presenting gets its saved frame first and then goes
  // fullscreen again.
  if (record->restore->fullscreen) {
    (void)window.set_fullscreen(true);
    settle_fullscreen(window, true);
  }
  bring_back(window);
}

}  // namespace

base::Future<std::expected<void, std::string>> present(const framework::Window& window,
                                                       std::optional<std::string> url,
                                                       std::optional<std::string> audience,
                                                       std::optional<std::string> presenter) {
  const framework::AppHandle app = window.app();
  app::Desktop* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr;
  if (desktop == nullptr) {
    return base::ready_future(std::expected<void, std::string>(std::unexpected(std::string(kNotReady))));
  }
  // The state is looked up again when the turn comes: the application may
  // be gone by then.
  return run_locked(app, present_lock(*desktop, window.label()),
                    [window, url = std::move(url), audience = std::move(audience),
                     presenter = std::move(presenter)]() -> std::expected<void, std::string> {
                      app::Desktop* desktop = desktop_of(window);
                      if (desktop == nullptr) return std::unexpected(std::string(kNotReady));
                      return present_held(*desktop, window, url, audience, presenter);
                    });
}

base::Future<void> finish(const framework::Window& window) {
  const framework::AppHandle app = window.app();
  app::Desktop* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr;
  // Without the state there is no presentation to end, so the caller gets a future that is already
  // settled.
  if (desktop == nullptr) {
    base::Promise<void> done;
    done.set({});
    return done.future();
  }
  return run_locked(app, present_lock(*desktop, window.label()), [window] {
    if (app::Desktop* desktop = desktop_of(window)) finish_held(*desktop, window);
  });
}

base::Future<void> end_presenting(const framework::Window& window) { return finish(window); }

void stop(const framework::AppHandle& app, std::string_view label) {
  auto window = app.window(label);
  if (!window) return;
  // The page is told before the finish is queued; the future is dropped because the caller must
  // not wait.
  app::host_events::dispatch(*window, app::host_events::kPresentStop);
  (void)finish(*window);
}

void resized(const framework::Window& window) {
  // Refreshes the tracked phase first, since the decision below reads it.
  native::observe(window);
  const framework::AppHandle app = window.app();
  app::Desktop* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr;
  if (desktop == nullptr) return;
  // A window that is not presenting, or is still on its way into fullscreen, has no settled record
  // and stops here.
  const bool settled = desktop->presenting.with([&](const auto& table) {
    auto it = table.find(window.label());
    return it != table.end() && it->second.settled;
  });
  if (!settled) return;
  if (const auto phase = native::phase_of(window)) {
    if (*phase == native::Phase::Entering || *phase == native::Phase::Fullscreen) return;
  } else {
    auto fullscreen = window.is_fullscreen();
    // For an untracked window, a state that cannot be read counts as still fullscreen, so a failed
    // read does not end the presentation.
    if (!fullscreen || *fullscreen) return;
  }
  // Cleared at once, because the finish runs later and further resizes until then would tell the
  // page again.
  set_settled(*desktop, window.label(), false);
  app::host_events::dispatch(window, app::host_events::kFullscreenLeft);
  (void)finish(window);
}

// Success means the request was accepted, not that the window is fullscreen yet; `go_fullscreen`
// waits for that.
std::expected<void, std::string> enter_fullscreen_on(const framework::Window& window, const present::Screen& screen) {
  const present::LogicalRect area = present::logical_work_area(screen);
  native::set_frame(window, present::Frame{area.left, area.top, area.width, area.height});
  // The monitor travels with the request: a window manager may apply a move
  // and a fullscreen request in either order, and Wayland ignores the move.
  return window.fullscreen_on(framework::Rect{framework::Position{area.left, area.top},
                                              framework::Size{area.width, area.height}});
}

// Fills the work area without going fullscreen. Failures are dropped, so a console that cannot be
// moved does not fail the presentation.
void cover(const framework::Window& window, const present::Screen& screen) {
  const present::LogicalRect area = present::logical_work_area(screen);
  (void)window.set_size(framework::Size{area.width, area.height});
  (void)window.set_position(framework::Position{area.left, area.top});
}

}  // namespace quillora::commands_present::lifecycle
