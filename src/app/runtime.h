#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/runtime.h"
#include "framework/core/app.h"

// The application's task and blocking pools, registered at start-up, for
// command bodies and services that move work off the main thread.
namespace quillora::shell {

struct AppRuntime {
  std::shared_ptr<base::Runtime> runtime;
};

// The registered runtime; null before start-up registered it (tests that
// do not need one).
inline std::shared_ptr<base::Runtime> runtime_of(const framework::AppHandle& app) {
  const auto* state = app.valid() ? app.try_state<AppRuntime>() : nullptr;
  return state != nullptr ? state->runtime : nullptr;
}

// Runs `work` on the blocking pool and waits for it; the error text is the
// pool's when the work threw. Without a runtime it runs on the calling
// thread. Never on the main thread.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, std::string> run_blocking(const framework::AppHandle& app, F work) {
  if (auto runtime = runtime_of(app)) return runtime->spawn_blocking(std::move(work)).get();
  return base::detail::run_capturing(work);
}

// Starts `task` on the blocking pool without waiting for it; on a thread of
// its own when no runtime is registered.
inline void start_blocking(const framework::AppHandle& app, std::move_only_function<void()> task) {
  if (auto runtime = runtime_of(app)) {
    (void)runtime->spawn_blocking(std::move(task));
    return;
  }
  std::thread(std::move(task)).detach();
}

}  // namespace quillora::shell
