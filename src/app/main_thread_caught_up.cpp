#include "app/main_thread_caught_up.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quillora::app {
namespace {

struct Mark {
  std::mutex mutex;
  std::condition_variable_any reached;
  bool ran = false;
  bool gone = false;
};

}  // namespace

bool main_thread_caught_up(const framework::AppHandle& app, std::stop_token stop) {
  auto mark = std::make_shared<Mark>();
  // Its last owner is the posted work: when that work is dropped unrun (the
  // loop ended), the wait ends with it instead of lasting until the stop.
  auto posted = std::shared_ptr<void>(nullptr, [mark](void*) {
    {
      std::lock_guard lock(mark->mutex);
      mark->gone = true;
    }
    mark->reached.notify_all();
  });
  auto queued = app.run_on_main([mark, posted] {
    std::lock_guard lock(mark->mutex);
    mark->ran = true;
  });
  posted.reset();
  if (!queued) return false;
  std::unique_lock lock(mark->mutex);
  mark->reached.wait(lock, stop, [&] { return mark->gone; });
  return mark->ran;
}

}  // namespace quillora::app
