/*
 * Routes the hand-over steps to the callbacks registered as application state, or to a simpler
 * fallback when there are none. Each call looks the registration up afresh.
 */
#include "app/page_hand_over.h"

#include <memory>

#include "app/host_events.h"
#include "app/runtime.h"

namespace quillora::app {
namespace {

// A partly filled registration counts as none, so the callers can invoke their callback without
// checking it again.
const PageHandOver* registered(const framework::AppHandle& app) {
  const auto* hand_over = app.valid() ? app.try_state<PageHandOver>() : nullptr;
  return hand_over != nullptr && hand_over->ask_pages && hand_over->pages_let_go && hand_over->end_application
             ? hand_over
             : nullptr;
}

}  // namespace

void ask_pages(const framework::AppHandle& app) {
  if (const auto* hand_over = registered(app)) {
    hand_over->ask_pages(app);
    return;
  }
  host_events::dispatch_all(app, host_events::kPageHide);
}

bool pages_let_go(const framework::AppHandle& app, page_holds::Held held) {
  if (const auto* hand_over = registered(app)) return hand_over->pages_let_go(app, held);
  return true;
}

void end_application(const framework::AppHandle& app, std::move_only_function<void()> before_exit) {
  if (const auto* hand_over = registered(app)) {
    hand_over->end_application(app, std::move(before_exit));
    return;
  }
  host_events::dispatch_all(app, host_events::kPageHide);
  // The exit follows before_exit inside one task, so it cannot overtake that work; an empty
  // before_exit is skipped.
  start_blocking(app, [app, before_exit = std::move(before_exit)]() mutable {
    if (before_exit) before_exit();
    app.exit(0);
  });
}

}  // namespace quillora::app
