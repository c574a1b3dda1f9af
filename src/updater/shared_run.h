#pragma once

// One run of a piece of work at a time, shared by every caller that asks
// while it runs: two update checks at once would start two git fetches in
// one checkout, which collide on the checkout's locks.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace quillora::updater {

template <class T>
class SharedRun {
 public:
  // Runs `work`; while another call runs it, waits for that run instead and
  // answers with its result (or rethrows what it threw). Nothing when
  // `stop` ends the wait first.
  template <class F>
  std::optional<T> run(const std::stop_token& stop, F&& work) {
    std::unique_lock lock(mutex_);
    if (std::shared_ptr<Round> round = current_) {
      ++waiting_;
      const bool settled = settled_.wait(lock, stop, [&] { return round->settled; });
      --waiting_;
      if (!settled) return std::nullopt;
      if (round->failure) std::rethrow_exception(round->failure);
      return round->answer;
    }
    auto round = std::make_shared<Round>();
    current_ = round;
    lock.unlock();
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
      answer.emplace(std::forward<F>(work)());
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    round->answer = answer;
    round->failure = failure;
    round->settled = true;
    current_.reset();
    lock.unlock();
    settled_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return answer;
  }

  // How many calls wait for the run in progress.
  [[nodiscard]] std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
  }

 private:
  struct Round {
    std::optional<T> answer;
    std::exception_ptr failure;
    bool settled = false;
  };

  mutable std::mutex mutex_;
  std::condition_variable_any settled_;
  std::shared_ptr<Round> current_;
  std::size_t waiting_ = 0;
};

}  // namespace quillora::updater
