#include "framework/core/dialogs.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace quillora::framework {

namespace {

// Waits for a dialog's answer; a service that drops the callback unanswered
// (the application is ending) or a stop counts as cancelled.
template <typename T, typename Show>
T wait_for(Show show, T cancelled, const std::stop_token& stop) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<T> answer;
    bool gone = false;  // dropped unanswered
  };
  // Only the callback's copy counts: when the service drops it unanswered,
  // the guard's destructor says so.
  struct Guard {
    std::shared_ptr<Shared> shared;
    ~Guard() {
      if (!shared) return;
      {
        std::lock_guard lock(shared->mutex);
        shared->gone = true;
      }
      shared->answered.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  auto guard = std::make_shared<Guard>();
  guard->shared = shared;
  show([guard](T answer) mutable {
    if (!guard) return;
    {
      std::lock_guard lock(guard->shared->mutex);
      if (!guard->shared->answer) guard->shared->answer = std::move(answer);
    }
    guard->shared->answered.notify_all();
    guard.reset();
  });
  guard.reset();
  std::unique_lock lock(shared->mutex);
  shared->answered.wait(lock, stop, [&] { return shared->answer.has_value() || shared->gone; });
  return shared->answer ? std::move(*shared->answer) : cancelled;
}

using Path = std::optional<std::filesystem::path>;

}  // namespace

bool blocking_message(DialogService& service, MessageDialog dialog, std::stop_token stop) {
  return wait_for<bool>([&](auto done) { service.show_message(std::move(dialog), done); }, false, stop);
}

Path blocking_pick_file(DialogService& service, FileDialog dialog, std::stop_token stop) {
  return wait_for<Path>([&](auto done) { service.pick_file(std::move(dialog), done); }, std::nullopt, stop);
}

Path blocking_pick_folder(DialogService& service, FileDialog dialog, std::stop_token stop) {
  return wait_for<Path>([&](auto done) { service.pick_folder(std::move(dialog), done); }, std::nullopt, stop);
}

Path blocking_save_file(DialogService& service, FileDialog dialog, std::stop_token stop) {
  return wait_for<Path>([&](auto done) { service.save_file(std::move(dialog), done); }, std::nullopt, stop);
}

}  // namespace quillora::framework
