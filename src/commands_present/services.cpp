#include "commands_present/services.h"

#include <thread>

namespace quillora::commands_present {

std::chrono::milliseconds fullscreen_limit(const framework::AppHandle& app) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  return services != nullptr ? services->fullscreen_limit : kFullscreenLimit;
}

native::Waits fullscreen_waits(const framework::AppHandle& app) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  return services != nullptr ? services->waits : native::Waits{};
}

void start_task(const framework::AppHandle& app, std::move_only_function<void()> task) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  if (services != nullptr && services->runtime) {
    // The elastic pool: a task that waits for a window's presentation lock
    // must not hold one of the few threads every command task shares.
    (void)services->runtime->spawn_blocking(std::move(task));
    return;
  }
  std::thread(std::move(task)).detach();
}

}  // namespace quillora::commands_present
