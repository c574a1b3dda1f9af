#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <type_traits>

#include "framework/core/app.h"
#include "present/frame.h"
#include "present/main_thread.h"

// Fullscreen tracking and the few window operations presenting needs beyond
// the framework's messages. Each watched window's fullscreen phase lives in
// one table per application with a condition variable, so a worker can
// wait until a window has entered or left fullscreen while the main thread
// records the changes.
//
// The windowing layer here reports only completed fullscreen changes, and
// reports each with a resize: `observe`, called for every resize, reads the
// framework's fullscreen flag into the phase of a watched window. The
// Entering and Exiting phases are therefore only ever set by a caller of
// `set_phase`; every wait below still holds.
namespace quillora::commands_present::native {

enum class Phase : std::uint8_t { Windowed, Entering, Fullscreen, Exiting };

// The polling step of the waits and the pause after asking a window to
// leave fullscreen (tests pass shorter ones).
struct Waits {
  std::chrono::milliseconds poll{50};
  std::chrono::milliseconds after_ask{250};
};

// Runs `work` with the window on the main thread (at once there, else
// waiting at most a second); nothing when the window is gone or no answer
// came in time.
template <class F, class T = std::invoke_result_t<F&, const framework::Window&>>
std::optional<T> on_main(const framework::Window& window, F work) {
  return present::on_main_within(window.app(), [window, work = std::move(work)]() mutable -> std::optional<T> {
           if (!window.is_alive()) return std::nullopt;
           return work(window);
         }).value_or(std::nullopt);
}

// Stores the phase of the window (none: stops tracking it) and wakes every
// waiter.
void set_phase(const framework::Window& window, std::optional<Phase> phase);
// The window's phase; none when it is not tracked (never watched, or a
// later window that reuses the label of a watched one).
std::optional<Phase> phase_of(const framework::Window& window);
// Waits once for any change of any phase, at most `limit`.
void wait_change(const framework::AppHandle& app, std::chrono::milliseconds limit);

// Starts tracking the window, once: its phase starts as the framework's
// fullscreen flag says. Watching it again changes nothing.
void watch(const framework::Window& window);
// Main thread, after a resize: a watched window's phase becomes what the
// framework's fullscreen flag now says (unchanged when it cannot be read).
void observe(const framework::Window& window);

// Worker threads only (the main thread records the changes they wait for).
// Returns when the window is fullscreen or `limit` has passed.
void entered(const framework::Window& window, std::chrono::milliseconds limit, const Waits& waits = {});
// Asks a fullscreen window to leave fullscreen and returns when it is
// windowed or `limit` has passed; after it asked, it gives the window
// manager `after_ask` more to restore the windowed frame.
void leave(const framework::Window& window, std::chrono::milliseconds limit, const Waits& waits = {});

// The window's frame in top-left logical coordinates; nothing without any
// screen or without an answer of the main thread.
std::optional<present::Frame> frame(const framework::Window& window);
// Moves and resizes the window; nothing happens without any screen.
void set_frame(const framework::Window& window, const present::Frame& frame);
// Orders the window to the front and gives it the keyboard.
void bring_to_front(const framework::Window& window);
// Main thread: the height of the first screen; none without screens.
std::optional<double> primary_height(const framework::AppHandle& app);

}  // namespace quillora::commands_present::native
