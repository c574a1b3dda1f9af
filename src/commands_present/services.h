#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/runtime.h"
#include "commands_present/native.h"
#include "framework/core/app.h"

namespace quillora::commands_present {

// How long a presentation waits for a window to enter or leave fullscreen.
inline constexpr std::chrono::milliseconds kFullscreenLimit{3000};

// What presenting needs from the application: the runtime whose task pool
// runs presentation endings and whose blocking pool runs the fullscreen
// waits, the dialogs and the file writes, and the fullscreen limit and
// polling (tests pass shorter ones). Set-up registers it with `app.manage(Services{...})`.
struct Services {
  std::shared_ptr<base::Runtime> runtime;
  std::chrono::milliseconds fullscreen_limit = kFullscreenLimit;
  native::Waits waits{};
};

// The registered services' limit and waits, else the standard ones.
std::chrono::milliseconds fullscreen_limit(const framework::AppHandle& app);
native::Waits fullscreen_waits(const framework::AppHandle& app);

// Starts `task` on the runtime without waiting for it (on its blocking
// pool, since such tasks wait for locks and windows); on a thread of its
// own when no runtime is registered.
void start_task(const framework::AppHandle& app, std::move_only_function<void()> task);

// Runs `work` on the blocking pool and waits for it; the error text is the
// pool's when the task failed. Without a registered runtime it runs on the
// calling thread. Never call it on the main thread.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, std::string> run_blocking(const framework::AppHandle& app, F work) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  if (services != nullptr && services->runtime) return services->runtime->spawn_blocking(std::move(work)).get();
  return base::detail::run_capturing(work);
}

}  // namespace quillora::commands_present
