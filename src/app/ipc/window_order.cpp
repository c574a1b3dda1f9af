#include "app/ipc/window_order.h"

namespace quillora::app {

void WindowOrder::Turn::release() {
  base::AsyncLock::Guard taken;
  {
    std::lock_guard held(mutex_);
    taken = std::move(guard_);
  }
  // Handing on runs the next call's start: outside the mutex.
  taken.release();
}

WindowOrder::WindowOrder(std::chrono::milliseconds hold)
    : hold_(hold), watcher_([this](std::stop_token stop) { watch(std::move(stop)); }) {}

WindowOrder::~WindowOrder() {
  watcher_.request_stop();
  if (watcher_.joinable()) watcher_.join();
}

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

std::shared_ptr<WindowOrder::Turn> WindowOrder::take(base::AsyncLock::Guard guard) {
  auto turn = std::make_shared<Turn>(std::move(guard));
  {
    std::lock_guard held(mutex_);
    due_.emplace(std::chrono::steady_clock::now() + hold_, turn);
  }
  due_changed_.notify_all();
  return turn;
}

void WindowOrder::watch(std::stop_token stop) {
  std::unique_lock held(mutex_);
  while (!stop.stop_requested()) {
    if (due_.empty()) {
      due_changed_.wait(held, stop, [&] { return !due_.empty(); });
      continue;
    }
    const auto first = due_.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      due_changed_.wait_until(held, stop, first, [&] { return !due_.empty() && due_.begin()->first < first; });
      continue;
    }
    std::weak_ptr<Turn> weak = std::move(due_.begin()->second);
    due_.erase(due_.begin());
    // A turn already given up (its call answered) is simply gone.
    if (auto turn = weak.lock()) {
      held.unlock();
      turn->release();
      turn.reset();
      held.lock();
    }
  }
}

}  // namespace quillora::app
