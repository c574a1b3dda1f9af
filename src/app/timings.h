#pragma once

#include <chrono>

#include "framework/core/app.h"

namespace quillora::app {

// The delays of the shell's hand-overs. Registered as application state by
// tests that need them short; the application runs with the defaults.
struct Timings {
  // "main" shows its start screen this long before it loads the home page.
  std::chrono::milliseconds start_screen{140};
  // A window whose page never reports is shown after this.
  std::chrono::milliseconds reveal_fallback{1'800};
  // A page that never speaks of its edits gets this long after "pagehide"
  // before the application quits, a window closes or an update restarts.
  std::chrono::milliseconds page_hand_over{600};
  // A quit or a close waits up to this long for each page's answer to
  // "pagehide" and for the save it started; past it the exit goes on, keeps
  // what the page handed over beside its deck and says so in the
  // diagnostics log.
  std::chrono::milliseconds save_wait{10'000};
  // A destroyed window's session host is stopped after this.
  std::chrono::milliseconds session_stop_delay{1'500};
};

// The registered timings, or the defaults.
inline Timings timings(const framework::AppHandle& app) {
  if (const Timings* registered = app.valid() ? app.try_state<Timings>() : nullptr) return *registered;
  return {};
}

}  // namespace quillora::app
