/*
 * Creates application windows hidden and decides when each is shown and which launcher page "main"
 * displays. build registers a Launch under the window's label, and that shared state settles every
 * race afterwards: the page's ready report and the fallback timer both end in reveal, while the
 * start-screen timer and an open request both ask the Launch before navigating "main". claim_open
 * must come before finish_open, which sends "main" home if the claim still calls for it. Window
 * steps that may start on another thread are handed over with run_on_main, and their lambdas hold
 * the Launch by shared_ptr, so forget cannot destroy it under them.
 */
#include "app/window_startup/window_startup.h"

#include <memory>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "base/url.h"

namespace quillora::app::window_startup {
namespace {

// Null for an invalid handle or when no Desktop state is registered; callers take that as "no
// launch state". The pointer refers into Desktop, so it is not to be kept.
Launches* table(const framework::AppHandle& app) {
  auto* desktop = app.valid() ? app.try_state<Desktop>() : nullptr;
  return desktop ? &desktop->launches : nullptr;
}

// An unknown theme falls back to the light background.
framework::Rgba background_for(const framework::Window& window) {
  auto theme = window.theme();
  return theme && *theme == framework::Theme::Dark ? kDarkBackground : kLightBackground;
}

}  // namespace

std::expected<framework::Window, std::string> build(const framework::AppHandle& app, const std::string& label,
                                                    Page page, std::string title, LaunchPhase phase) {
  // Registered before the window exists, so a report that comes as soon as
  // the page runs finds it.
  std::shared_ptr<Launch> state;
  if (Launches* launches = table(app)) state = launches->insert(label, phase);

  framework::WindowOptions options;
  options.label = label;
  options.url = std::move(page);
  options.title = std::move(title);
  options.inner_size = kInnerSize;
  options.min_inner_size = kMinInnerSize;
  options.visible = false;
  options.focused = false;
  options.transparent_titlebar = true;
  options.background_throttling = false;
  auto window = app.create_window(std::move(options));
  if (!window) {
    // Takes back the entry made above; otherwise the label would keep launch state for a window
    // that does not exist.
    forget(app, label);
    return window;
  }

  framework::Rgba colour = background_for(*window);
  // The webview is coloured only if the window took the colour, and neither failure fails the
  // build.
  if (window->set_background_color(colour)) (void)window->set_webview_background_color(colour);

  if (state) {
    // Reveals the window with no view, that is by force, if the page never reports.
    after(*window, app::timings(app).reveal_fallback,
          [state](const framework::Window& shown) { reveal(shown, *state, std::nullopt); });
  }
  return window;
}

std::expected<framework::Window, std::string> build_main(const framework::AppHandle& app, LaunchPhase phase) {
  // Only a Fresh phase gets the start screen and its timer; other phases open the home page
  // directly.
  bool starting = std::holds_alternative<Fresh>(phase);
  auto window = build(app, std::string(app::kMainLabel),
                      Page::embedded(std::string(starting ? kStartingPage : kHomePage)), std::string(kMainTitle),
                      phase);
  if (!window || !starting) return window;
  if (auto state = launch_of(app, app::kMainLabel)) {
    after(*window, app::timings(app).start_screen, [state](const framework::Window& main) {
      // The Launch decides when the delay ends, so a timer that comes too late to matter leaves
      // the page alone.
      if (state->start_screen_elapsed()) navigate_launcher(main, kHomePage);
    });
  }
  return window;
}

void navigate_launcher(const framework::Window& window, std::string_view path) {
  auto target = base::resolve_url(std::string(framework::kEmbeddedOrigin) + "/", path);
  // Joins a bad path and a refused navigation into one result, so both take the same failure route
  // below.
  std::expected<void, std::string> navigated =
      target ? window.navigate(target->serialize()) : std::expected<void, std::string>(std::unexpected(target.error()));
  if (navigated) return;
  if (auto state = launch_of(window.app(), window.label())) reveal(window, *state, std::nullopt);
  report(window.app(), navigated.error());
}

void focus(const framework::Window& window) {
  // Showing the window here would bypass reveal and expose an undrawn page.
  if (pending(window)) return;
  (void)window.unminimize();
  (void)window.show();
  (void)window.focus();
}

void after(const framework::Window& window, std::chrono::milliseconds delay,
           std::function<void(const framework::Window&)> step) {
  // Without a thread to wait, the step is handed to the main thread now;
  // once the application stops it is not taken any more.
  auto shared = std::make_shared<std::function<void(const framework::Window&)>>(std::move(step));
  // Both callbacks of start_after copy this lambda; the shared pointer lets the copies use one
  // step.
  auto hand_over = [window, shared] { (void)window.app().run_on_main([window, shared] { (*shared)(window); }); };
  start_after(
      window.app(), delay,
      [hand_over](bool elapsed) {
        // A wait that ended early, with elapsed false, drops the step.
        if (elapsed) hand_over();
      },
      hand_over);
}

std::shared_ptr<Launch> launch_of(const framework::AppHandle& app, std::string_view label) {
  Launches* launches = table(app);
  return launches ? launches->find(label) : nullptr;
}

void forget(const framework::AppHandle& app, std::string_view label) {
  if (Launches* launches = table(app)) launches->forget(label);
}

bool pending(const framework::Window& window) {
  Launches* launches = table(window.app());
  return launches != nullptr && launches->pending(window.label());
}

bool claim_open(const framework::AppHandle& app, const std::optional<std::string>& target) {
  if (!target || *target != app::kMainLabel) return false;
  auto state = launch_of(app, app::kMainLabel);
  if (!state) return false;
  // The claim is taken at once on the calling thread; only the navigation waits for the main
  // thread.
  ClaimOutcome outcome = state->claim();
  if (outcome.was_home) {
    // The home page may already be loading: send "main" back to the
    // start-up page while the request runs, unless it finished meanwhile.
    (void)app.run_on_main([app, state] {
      if (!state->claimed()) return;
      if (auto main = app.window(app::kMainLabel)) navigate_launcher(*main, kStartingPage);
    });
  }
  return outcome.holds_main;
}

void finish_open(const framework::AppHandle& app) {
  auto state = launch_of(app, app::kMainLabel);
  if (!state) return;
  (void)app.run_on_main([app, state] {
    // Ending the claim and navigating in one main-thread step keeps the claimed() check queued by
    // claim_open from running between them.
    if (!state->finish_claim()) return;
    if (auto main = app.window(app::kMainLabel)) navigate_launcher(*main, kHomePage);
  });
}

void document_navigation(const framework::AppHandle& app, std::string_view label) {
  if (auto state = launch_of(app, label)) state->document_navigation();
}

void reveal(const framework::Window& window, Launch& state, std::optional<FirstView> view) {
  // The Launch accepts or refuses the reveal, so a refused call neither shows the window nor takes
  // the focus again.
  if (!state.reveal(view)) return;
  (void)window.show();
  (void)window.focus();
}

void desktop_window_ready(const framework::Window& window, FirstView view) {
  auto state = launch_of(window.app(), window.label());
  if (!state) return;
  (void)window.app().run_on_main([window, state, view] { reveal(window, *state, view); });
}

}  // namespace quillora::app::window_startup
