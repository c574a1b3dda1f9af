#pragma once

// Holding the diagnostics log from a test, as a writer in the middle of its
// append holds it.

#include <utility>

#include "diagnostics/diagnostics.h"

namespace quillora::diagnostics {

class LogHolder {
 public:
  // Runs `work` with the log of `diagnostics` taken; false (and `work` not
  // run) when the log is busy already. On the way out the holder appends
  // what writers queued meanwhile, as a writer does.
  template <class Work>
  static bool with_log_held(Diagnostics& diagnostics, Work&& work) {
    if (!diagnostics.try_lock_log()) return false;
    struct Release {
      Diagnostics& held;
      ~Release() {
        held.unlock_log();
        held.drain_pending();
      }
    } release{diagnostics};
    std::forward<Work>(work)();
    return true;
  }
};

template <class Work>
bool with_log_held(Diagnostics& diagnostics, Work&& work) {
  return LogHolder::with_log_held(diagnostics, std::forward<Work>(work));
}

}  // namespace quillora::diagnostics
