#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "app/runtime.h"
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

// Starts `task` without waiting for it, on the blocking pool: such tasks
// wait for locks and windows, and must not hold one of the few threads
// every command task shares.
inline void start_task(const framework::AppHandle& app, std::move_only_function<void()> task) {
  shell::start_blocking(app, std::move(task));
}

using shell::run_blocking;

}  // namespace quillora::commands_present
