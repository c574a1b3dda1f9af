#pragma once

#include "base/unique_fd.h"

namespace quillora::base {

// A descriptor that a poll() on another thread watches beside its own:
// signal() makes it readable until clear(), so a loop that waits for its
// next event also wakes, at once, for this one (to end, or to look again).
class WakeFd {
 public:
  WakeFd();
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // False when no descriptor could be made.
  [[nodiscard]] bool valid() const noexcept { return fd_.valid(); }
  [[nodiscard]] int fd() const noexcept { return fd_.get(); }
  // Safe from any thread, any number of times.
  void signal() const noexcept;
  // Unreadable again until the next signal(); never blocks.
  void clear() const noexcept;
  // Whether signal() was called since the last clear() (never blocks).
  [[nodiscard]] bool signalled() const noexcept;

 private:
  UniqueFd fd_;
};

}  // namespace quillora::base
