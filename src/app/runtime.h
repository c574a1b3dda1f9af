#pragma once

#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "app/ipc/command_bodies.h"
#include "base/detached_thread.h"
#include "base/runtime.h"
#include "framework/core/app.h"

// The application's task and blocking pools, registered at start-up, for
// command bodies and services that move work off the main thread, and the
// application's one stop.
namespace quillora::app {

struct AppRuntime {
  std::shared_ptr<base::Runtime> runtime;

  // At teardown, before the application's state is freed: stops the tasks
  // and waits for them (bounded); false when one was left running.
  bool end_tasks() const { return !runtime || runtime->shutdown(); }
};

// The application's stop source, shared with the runtime. Requested once,
// when the application really exits (after the pages' hand-over, before
// the runtime shuts down): every long wait takes its token and ends then.
struct AppStop {
  std::stop_source source;
};

// The registered runtime; null before start-up registered it (tests that
// do not need one).
inline std::shared_ptr<base::Runtime> runtime_of(const framework::AppHandle& app) {
  const auto* state = app.valid() ? app.try_state<AppRuntime>() : nullptr;
  return state != nullptr ? state->runtime : nullptr;
}

// The token every long wait takes: the application's, else the runtime's,
// else one that never stops.
inline std::stop_token stop_token(const framework::AppHandle& app) {
  if (const auto* stop = app.valid() ? app.try_state<AppStop>() : nullptr) return stop->source.get_token();
  if (auto runtime = runtime_of(app)) return runtime->stop_token();
  return {};
}

// Requests the application's stop (see AppStop).
inline void request_stop(const framework::AppHandle& app) {
  if (auto* stop = app.valid() ? app.try_state<AppStop>() : nullptr) stop->source.request_stop();
}

// Runs `work` on the blocking pool and hands back its future; the error
// text is the pool's when the work threw or was refused. Without a runtime
// it runs at once on the calling thread.
template <class F, class T = std::invoke_result_t<F&>>
base::Future<T> spawn_blocking(const framework::AppHandle& app, F work) {
  if (auto runtime = runtime_of(app)) return runtime->spawn_blocking(std::move(work));
  base::Promise<T> promise;
  base::Future<T> future = promise.future();
  promise.set(base::detail::run_capturing(work));
  return future;
}

// For a command body that waits: `work` (returning Outcome) runs on the
// blocking pool and the body answers with the pending outcome. Work that
// fails there (it threw, or the pool refused it) answers `lost(pool's text)`.
template <std::invocable<const std::string&> Lost, std::invocable F>
Pending on_blocking_pool(const framework::AppHandle& app, Lost lost, F work) {
  return spawn_blocking(app, std::move(work))
      .map([lost = std::move(lost)](base::Future<Outcome>::Result result) -> Outcome {
        if (!result) return lost(result.error());
        return std::move(*result);
      });
}

// The same, rejecting lost work with `prefix` followed by the pool's text.
template <std::invocable F>
Pending on_blocking_pool(const framework::AppHandle& app, std::string prefix, F work) {
  return on_blocking_pool(
      app, [prefix = std::move(prefix)](const std::string& error) { return rejected(prefix + error); },
      std::move(work));
}

// Starts `task` on the blocking pool without waiting for it, so that
// quitting stops it and waits for it like any other blocking work; on a
// thread of its own when no runtime is registered. When no thread can be
// started for it, `no_thread` runs on the calling thread instead.
inline void start_blocking(const framework::AppHandle& app, std::move_only_function<void()> task,
                           std::move_only_function<void()> no_thread) {
  if (auto runtime = runtime_of(app)) {
    auto posted = runtime->post_blocking(std::move(task));
    // Refused at shutdown, the task is dropped like any other.
    if (!posted && posted.error() == base::ThreadPool::Refusal::NoThread && no_thread) no_thread();
    return;
  }
  base::start_detached(std::move(task), std::move(no_thread));
}

// The same, with `task` itself run on the calling thread as the last resort.
inline void start_blocking(const framework::AppHandle& app, std::move_only_function<void()> task) {
  auto shared = std::make_shared<std::move_only_function<void()>>(std::move(task));
  start_blocking(app, [shared] { (*shared)(); }, [shared] { (*shared)(); });
}

// Runs `step` as blocking work once `delay` has passed, or as soon as the
// application stops, whichever comes first: `step` learns which (true: the
// delay passed). Quitting thus never waits out the delay, and waits for the
// step like any other blocking work. When no thread can be started for it,
// `no_thread` runs on the calling thread instead.
inline void start_after(const framework::AppHandle& app, std::chrono::steady_clock::duration delay,
                        std::move_only_function<void(bool elapsed)> step, std::move_only_function<void()> no_thread) {
  start_blocking(
      app,
      [delay, stop = stop_token(app), step = std::move(step)]() mutable { step(base::sleep_for(delay, stop)); },
      std::move(no_thread));
}

}  // namespace quillora::app
