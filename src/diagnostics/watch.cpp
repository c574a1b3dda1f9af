/*
 * Drives the watchdog from a background thread: sleep, post a ping to the main thread, then run
 * one watchdog round. The detached form follows the process-wide sink, while the joinable form
 * serves a sink its caller owns; both share `watch_round`.
 */
#include "diagnostics/watch.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "diagnostics/diagnostics.h"

namespace quillora::diagnostics {

namespace {

void name_this_thread() { ::pthread_setname_np(::pthread_self(), kWatchThreadName); }

}  // namespace

PostToMain post_through(framework::AppHandle app) {
  return [app = std::move(app)](std::function<void()> work) { return app.run_on_main(std::move(work)).has_value(); };
}

// The ping holds a reference, so `diagnostics` must outlive pings still queued on the main thread.
void watch_round(Diagnostics& diagnostics, const PostToMain& post) {
  // A failure to post is ignored: the missing answer shows as an
  // unresponsive host two seconds later.
  (void)post([&diagnostics] { diagnostics.ping_answered(); });
  diagnostics.watchdog_round();
}

void watch(framework::AppHandle app) { watch(post_through(std::move(app))); }

void watch(PostToMain post) {
  if (current() == nullptr) return;
  try {
    std::thread([post = std::move(post)] {
      name_this_thread();
      for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        // Looked up anew every round, so the thread ends once there is no sink.
        Diagnostics* d = current();
        if (d == nullptr) return;
        watch_round(*d, post);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread, no watchdog for this run; nothing is reported.
  }
}

std::jthread start_watch_thread(Diagnostics& diagnostics, PostToMain post, std::chrono::milliseconds period) {
  return std::jthread([&diagnostics, post = std::move(post), period](std::stop_token stop) {
    name_this_thread();
    std::mutex mutex;
    std::condition_variable_any wake;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // The predicate stays false, so only the period or a stop request ends the wait. A stop
        // wakes it at once instead of after the full period.
        if (wake.wait_for(lock, stop, period, [] { return false; }) || stop.stop_requested()) return;
      }
      watch_round(diagnostics, post);
    }
  });
}

}  // namespace quillora::diagnostics
