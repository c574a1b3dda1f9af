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
    : state_(std::make_shared<State>(hold)),
      watcher_([state = state_](std::stop_token stop) { watch(*state, std::move(stop)); }) {}

WindowOrder::~WindowOrder() {
  watcher_.request_stop();
  // Ending on the watcher's thread (see state_): it cannot wait for itself,
  // and it stops at its next look at the stop request.
  if (watcher_.get_id() == std::this_thread::get_id()) {
    watcher_.detach();
  } else if (watcher_.joinable()) {
    watcher_.join();
  }
}

std::shared_ptr<base::AsyncLock> WindowOrder::lock_of(std::string_view label) {
  std::lock_guard held(state_->mutex);
  // A lock nobody holds or waits for has no order left to keep.
  std::erase_if(state_->locks, [](const auto& entry) { return entry.second.expired(); });
  auto found = state_->locks.find(label);
  if (found != state_->locks.end()) {
    if (auto lock = found->second.lock()) return lock;
  }
  auto lock = base::AsyncLock::make();
  state_->locks.insert_or_assign(std::string(label), lock);
  return lock;
}

std::shared_ptr<WindowOrder::Turn> WindowOrder::take(base::AsyncLock::Guard guard) {
  auto turn = std::make_shared<Turn>(std::move(guard));
  {
    std::lock_guard held(state_->mutex);
    state_->due.emplace(std::chrono::steady_clock::now() + state_->hold, turn);
  }
  state_->due_changed.notify_all();
  return turn;
}

void WindowOrder::watch(State& state, std::stop_token stop) {
  std::unique_lock held(state.mutex);
  while (!stop.stop_requested()) {
    if (state.due.empty()) {
      state.due_changed.wait(held, stop, [&] { return !state.due.empty(); });
      continue;
    }
    const auto first = state.due.begin()->first;
    if (std::chrono::steady_clock::now() < first) {
      state.due_changed.wait_until(held, stop, first,
                                   [&] { return !state.due.empty() && state.due.begin()->first < first; });
      continue;
    }
    std::weak_ptr<Turn> weak = std::move(state.due.begin()->second);
    state.due.erase(state.due.begin());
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
