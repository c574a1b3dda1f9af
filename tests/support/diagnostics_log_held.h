#pragma once

// Holding the diagnostics log from a test, as a writer in the middle of its
// append holds it.

#include <cstdint>
#include <mutex>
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
      ~Release() { held.write_queued_and_unlock(); }
    } release{diagnostics};
    std::forward<Work>(work)();
    return true;
  }

  // Lines queued for a holder that no holder wrote.
  static std::size_t queued_lines(Diagnostics& diagnostics) {
    const std::lock_guard lock(diagnostics.pending_mutex_);
    return diagnostics.pending_.size();
  }
  // Records dropped that no "records-dropped" record counted yet.
  static std::uint64_t uncounted_drops(Diagnostics& diagnostics) {
    const std::lock_guard lock(diagnostics.pending_mutex_);
    return diagnostics.dropped_;
  }
};

template <class Work>
bool with_log_held(Diagnostics& diagnostics, Work&& work) {
  return LogHolder::with_log_held(diagnostics, std::forward<Work>(work));
}

}  // namespace quillora::diagnostics
