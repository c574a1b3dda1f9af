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
  // Once every page a quit, a close or an update's restart waits for has
  // handed its text over, their saves get this long to end (an answer the
  // main thread was still taking in when it passed counts too). Past it,
  // each text is kept beside its deck, and the diagnostics log says so;
  // where that copy cannot be made, the page holds the close or the quit
  // back until its next word. No time bounds the wait for a page that has
  // handed over nothing yet.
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
