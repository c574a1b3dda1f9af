#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/async_lock.h"

// The queue of each window's calls to commands that answer in the order
// sent: one lock per window label, waited for without a thread, kept only
// while someone holds or waits for it.
namespace quillora::shell {

class WindowOrder {
 public:
  // The window's lock: the one in use, or a new one when none is.
  [[nodiscard]] std::shared_ptr<base::AsyncLock> lock_of(std::string_view label);

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<base::AsyncLock>, std::less<>> locks_;
};

}  // namespace quillora::shell
