#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

#include "framework/core/app.h"

// The watchdog thread: every round it sleeps, posts a ping to the main
// thread (so a blocked main loop shows as "hostResponsive" false) and
// ticks the freeze watchdog.
namespace quillora::diagnostics {

class Diagnostics;

inline constexpr std::chrono::milliseconds kWatchPeriod{500};
inline constexpr const char* kWatchThreadName = "vexa-watchdog";

// Queues work for the main thread; false when it could not be queued.
using PostToMain = std::function<bool(std::function<void()>)>;

// The main thread of `app`, through its run_on_main.
PostToMain post_through(framework::AppHandle app);

// One round after the sleep: the ping, then the tick and its records.
void watch_round(Diagnostics& diagnostics, const PostToMain& post);

// Starts the thread "vexa-watchdog" over the process-wide sink; it runs for
// the rest of the process. Nothing starts while diagnostics are off, and a
// thread that cannot be started means no watchdog for the run.
void watch(framework::AppHandle app);
void watch(PostToMain post);

// A watchdog thread over `diagnostics` that stops when the returned thread
// is destroyed (tests, and anything that owns its own sink).
std::jthread start_watch_thread(Diagnostics& diagnostics, PostToMain post,
                                std::chrono::milliseconds period = kWatchPeriod);

}  // namespace quillora::diagnostics
