#include "framework/core/dialogs.h"

#include <future>
#include <memory>

namespace quillora::framework {

namespace {

// Waits for a dialog's answer; a service that drops the callback unanswered
// (the application is ending) counts as cancelled.
template <typename T, typename Show>
T wait_for(Show show, T cancelled) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  show([promise](T answer) mutable {
    if (promise) {
      promise->set_value(std::move(answer));
      promise.reset();
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return cancelled;
  }
}

using Path = std::optional<std::filesystem::path>;

}  // namespace

bool blocking_message(DialogService& service, MessageDialog dialog) {
  return wait_for<bool>([&](auto done) { service.show_message(std::move(dialog), done); }, false);
}

Path blocking_pick_file(DialogService& service, FileDialog dialog) {
  return wait_for<Path>([&](auto done) { service.pick_file(std::move(dialog), done); }, std::nullopt);
}

Path blocking_pick_folder(DialogService& service, FileDialog dialog) {
  return wait_for<Path>([&](auto done) { service.pick_folder(std::move(dialog), done); }, std::nullopt);
}

Path blocking_save_file(DialogService& service, FileDialog dialog) {
  return wait_for<Path>([&](auto done) { service.save_file(std::move(dialog), done); }, std::nullopt);
}

}  // namespace quillora::framework
