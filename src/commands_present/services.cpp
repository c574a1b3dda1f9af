/*
 * Reads the fullscreen limit and polling times from the services registered with the application,
 * and uses the standard values when the handle is invalid or nothing is registered.
 */
#include "commands_present/services.h"

namespace quillora::commands_present {

std::chrono::milliseconds fullscreen_limit(const framework::AppHandle& app) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  return services != nullptr ? services->fullscreen_limit : kFullscreenLimit;
}

native::Waits fullscreen_waits(const framework::AppHandle& app) {
  const auto* services = app.valid() ? app.try_state<Services>() : nullptr;
  return services != nullptr ? services->waits : native::Waits{};
}

}  // namespace quillora::commands_present
