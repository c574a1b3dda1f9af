#include "base/detached_thread.h"

#include <system_error>
#include <thread>
#include <utility>

namespace quillora::base {

bool start_detached(std::move_only_function<void()> work, std::move_only_function<void()> fallback) {
  try {
    std::thread([work = std::move(work)]() mutable {
      try {
        work();
      } catch (...) {
        // A detached thread has no caller; it must not end the program.
      }
    }).detach();
    return true;
  } catch (const std::system_error&) {
    if (fallback) fallback();
    return false;
  }
}

}  // namespace quillora::base
