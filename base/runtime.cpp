#include "base/runtime.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace quillora::base {

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Kept behind a shared_ptr so the pool's address never changes under the
// threads, whatever the owner does with the ThreadPool object; every thread
// holds a reference too, so a thread left detached at shutdown still has
// its pool.
struct ThreadPool::Shared : std::enable_shared_from_this<Shared> {
  Options options;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::condition_variable thread_ended;
  std::deque<Task> queue;
  std::size_t idle = 0;
  bool stopping = false;
  // A shutdown left a thread running its task (detached).
  bool left_behind = false;
  // Every thread is joined or detached by someone: live ones by shutdown,
  // retired ones (ended after keep_alive) by the next post or by shutdown.
  std::unordered_map<std::thread::id, std::thread> live;
  std::vector<std::thread> retired;
  // Live threads that have left run() after shutdown began: joining them
  // cannot block.
  std::unordered_set<std::thread::id> ended;

  // False when the system (or a test's starter) could make no thread.
  bool start_thread() {  // mutex held
    std::move_only_function<void()> body = [self = shared_from_this()] { self->run(); };
    try {
      std::thread thread = options.start_thread ? options.start_thread(std::move(body)) : std::thread(std::move(body));
      live.emplace(thread.get_id(), std::move(thread));
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!queue.empty()) {
        Task task = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        try {
          task();
        } catch (...) {
          // Tasks from Runtime catch their own; a bare posted task that
          // throws must not end the thread or the program either.
        }
        task = nullptr;  // destroy captures outside the lock
        lock.lock();
        continue;
      }
      if (stopping) {
        ended.insert(std::this_thread::get_id());
        thread_ended.notify_all();
        return;
      }
      ++idle;
      bool woke;
      if (live.size() <= options.min_threads) {
        work.wait(lock, [&] { return !queue.empty() || stopping; });
        woke = true;
      } else {
        woke = work.wait_for(lock, options.keep_alive, [&] { return !queue.empty() || stopping; });
      }
      --idle;
      if (!woke && live.size() > options.min_threads) {
        // Retire: hand our own std::thread to whoever joins next.
        auto self = live.find(std::this_thread::get_id());
        retired.push_back(std::move(self->second));
        live.erase(self);
        return;
      }
    }
  }
};

ThreadPool::ThreadPool(Options options) : shared_(std::make_shared<Shared>()) {
  options.max_threads = std::max<std::size_t>({options.max_threads, options.min_threads, 1});
  shared_->options = options;
  std::lock_guard lock(shared_->mutex);
  for (std::size_t i = 0; i < options.min_threads; ++i) {
    if (!shared_->start_thread()) break;  // the next task to need one tries again
  }
}

ThreadPool::~ThreadPool() { shutdown(); }

std::expected<void, ThreadPool::Refusal> ThreadPool::post(Task task) {
  std::vector<std::thread> finished;
  Task refused;  // destroyed unlocked: its captures may wake waiters
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return std::unexpected(Refusal::ShutDown);
    shared_->queue.push_back(std::move(task));
    if (shared_->queue.size() > shared_->idle && shared_->live.size() < shared_->options.max_threads &&
        !shared_->start_thread()) {
      // Queued, it would wait for a busy thread that may be waiting for its
      // caller: the caller hears of it and does without.
      refused = std::move(shared_->queue.back());
      shared_->queue.pop_back();
    }
    finished.swap(shared_->retired);
  }
  if (!refused) shared_->work.notify_one();
  for (auto& thread : finished) thread.join();
  if (refused) return std::unexpected(Refusal::NoThread);
  return {};
}

bool ThreadPool::shutdown(std::chrono::steady_clock::time_point deadline) {
  const auto self = std::this_thread::get_id();
  bool left_behind = false;
  std::vector<std::thread> to_join;
  std::deque<Task> dropped;  // destroyed unlocked: their promises wake waiters
  {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    to_join.swap(shared_->retired);
    shared_->work.notify_all();
    // A thread only touches `live` to retire, and none retires once
    // stopping, so the map holds still while we wait.
    auto all_others_ended = [&] {
      for (const auto& [id, thread] : shared_->live) {
        if (id != self && !shared_->ended.contains(id)) return false;
      }
      return true;
    };
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      shared_->thread_ended.wait(lock, all_others_ended);
    } else {
      shared_->thread_ended.wait_until(lock, deadline, all_others_ended);
    }
    dropped.swap(shared_->queue);
    for (auto& [id, thread] : shared_->live) {
      if (shared_->ended.contains(id)) {
        to_join.push_back(std::move(thread));
      } else {
        thread.detach();  // still busy (or ourselves): left to end on its own
        shared_->left_behind = true;
      }
    }
    shared_->live.clear();
    left_behind = shared_->left_behind;
  }
  dropped.clear();
  for (auto& thread : to_join) {
    if (thread.joinable()) thread.join();
  }
  return !left_behind;
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->live.size();
}

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(Options options)
    : stop_(std::move(options.stop)),
      shutdown_bound_(options.shutdown_bound),
      tasks_({.min_threads = options.workers,
              .max_threads = options.workers,
              .keep_alive = {},
              .start_thread = options.start_thread}),
      blocking_({.min_threads = 0,
                 .max_threads = options.max_blocking_threads,
                 .keep_alive = options.blocking_keep_alive,
                 .start_thread = options.start_thread}) {}

Runtime::~Runtime() { shutdown(); }

bool Runtime::shutdown() {
  stop_.request_stop();
  // One bound for both. Tasks first: a queued task may still hand work to
  // the blocking pool.
  auto deadline = std::chrono::steady_clock::now() + shutdown_bound_;
  const bool tasks_ended = tasks_.shutdown(deadline);
  const bool blocking_ended = blocking_.shutdown(deadline);
  return tasks_ended && blocking_ended;
}

bool sleep_for(std::chrono::steady_clock::duration duration, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  return !woken.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

}  // namespace quillora::base
