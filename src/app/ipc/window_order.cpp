#include "app/ipc/window_order.h"

namespace quillora::shell {

std::shared_ptr<base::AsyncLock> WindowOrder::lock_of(std::string_view label) {
  std::lock_guard held(mutex_);
  // A lock nobody holds or waits for has no order left to keep.
  std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
  auto found = locks_.find(label);
  if (found != locks_.end()) {
    if (auto lock = found->second.lock()) return lock;
  }
  auto lock = base::AsyncLock::make();
  locks_.insert_or_assign(std::string(label), lock);
  return lock;
}

}  // namespace quillora::shell
