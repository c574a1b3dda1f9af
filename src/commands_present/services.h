#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/runtime.h"
#include "base/async_lock.h"
#include "base/runtime.h"
#include "commands_present/native.h"
#include "framework/core/app.h"

namespace quillora::commands_present {

// How long a presentation waits for a window to enter or leave fullscreen.
inline constexpr std::chrono::milliseconds kFullscreenLimit{3000};

// How presenting waits for fullscreen: the limit and the polling (tests
// register shorter ones with `app.manage(Services{...})`). The pools come
// from the application's runtime (shell/runtime.h).
struct Services {
  std::chrono::milliseconds fullscreen_limit = kFullscreenLimit;
  native::Waits waits{};
};

// The registered services' limit and waits, else the standard ones.
std::chrono::milliseconds fullscreen_limit(const framework::AppHandle& app);
native::Waits fullscreen_waits(const framework::AppHandle& app);

// Runs `work` on the blocking pool once `lock` is ours, and hands back its
// future at once. Nothing waits for the lock: the holder that releases it
// starts the next work. The lock is released as `work` returns, before its
// answer goes out.
template <class F, class T = std::invoke_result_t<F&>>
base::Future<T> run_locked(const framework::AppHandle& app, const std::shared_ptr<base::AsyncLock>& lock, F work) {
  base::Promise<T> promise;
  base::Future<T> future = promise.future();
  lock->lock([app, work = std::move(work), promise = std::move(promise)](base::AsyncLock::Guard guard) mutable {
    app::spawn_blocking(app, [guard = std::move(guard), work = std::move(work)]() mutable -> T {
      base::AsyncLock::Guard held = std::move(guard);
      return work();
    }).then([promise = std::move(promise)](typename base::Future<T>::Result result) mutable {
      promise.set(std::move(result));
    });
  });
  return future;
}

}  // namespace quillora::commands_present
