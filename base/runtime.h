#pragma once

// The application's asynchronous runtime: a small fixed task pool for the
// bodies of asynchronous commands, and an elastic blocking pool for work
// that waits on files, dialogs, child processes or the network.
//
// A task that throws never takes the program down: its future carries the
// exception's message as the error text.
//
// Stopping. The runtime carries one `std::stop_source` (its own, or the
// application's given in Options): every long wait of a task takes its
// token, so that a request ends it (a child is stopped, a dialog wait gives
// up, a sleep ends early). The application requests it when it really
// exits; `shutdown` requests it too.
//
// What a task may assume at exit. `shutdown` refuses new tasks, requests
// the stop and then waits a bounded time (`Options::shutdown_bound`, about
// 2 s) for the tasks already queued or running. Tasks that end within the
// bound have run normally. After the bound the tasks still queued are
// dropped unrun (their futures report "the task was dropped") and the
// threads still running one are left detached: nobody joins them, and the
// process may exit under them at any moment. `shutdown` says so, so that
// the owner of what such a task uses keeps it (the application keeps its
// state then, see framework/core/state.h). Such a task therefore must
// touch only what it owns or shares (by `shared_ptr`, or the application's
// state through an application handle it holds; never a stack frame of the
// main thread or a static object), must not expect its continuation to
// run, and must leave nothing half-written that a later start cannot
// recover from (write files atomically). A task that honours the stop
// token never gets that far.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/runtime_future.h"

namespace quillora::base {

using Task = std::move_only_function<void()>;

// Starts one thread running its argument. Throws std::system_error when the
// system cannot make one, as std::thread does; tests hand in one that
// refuses.
using ThreadStarter = std::function<std::thread(std::move_only_function<void()>)>;

// A FIFO pool of threads between `min_threads` and `max_threads`. Threads
// beyond the minimum are started when a task finds no idle thread and end
// after `keep_alive` without work.
class ThreadPool {
 public:
  struct Options {
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{10'000};
    // Null: std::thread.
    ThreadStarter start_thread{};
  };

  // Why a task was not taken.
  enum class Refusal : std::uint8_t {
    ShutDown,  // shutdown has begun
    NoThread,  // it needed a thread of its own and none could be started
  };

  // The threads that cannot be started now are started when a task needs
  // them; never throws for want of one.
  explicit ThreadPool(Options options);
  ~ThreadPool();  // shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `task`, starting a thread for it when none is idle. Refused (the
  // task is dropped unrun) once shutdown has begun, or when it would wait
  // with no thread to take it: nothing throws, on whatever thread.
  std::expected<void, Refusal> post(Task task);

  // Refuses new tasks, runs the queued ones and joins every thread, waiting
  // until `deadline` at most: then the queued tasks left are dropped unrun
  // and the threads still busy are detached. Idempotent. Called from a
  // thread of the pool itself, that thread is detached, not waited for.
  // False when a thread was left running its task (by this call or an
  // earlier one).
  bool shutdown(std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

  // Threads alive now (running or idle).
  std::size_t thread_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// How long shutdown waits for running tasks to notice the stop. Longer than
// a stopped child's grace (kStopGrace in base/process.h), so a task running
// a child has it killed and reaped before the bound; a shorter bound would
// let the process end while such a child still runs.
inline constexpr std::chrono::milliseconds kShutdownBound{2000};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_keep_alive{10'000};
    // Requested by shutdown; hand in the application's to share one.
    std::stop_source stop{};
    std::chrono::milliseconds shutdown_bound = kShutdownBound;
    // For both pools; null: std::thread.
    ThreadStarter start_thread{};
  };

  Runtime();
  explicit Runtime(Options options);
  ~Runtime();  // shutdown()
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `fn` on the task pool. Task bodies should not block for long:
  // move blocking work to `spawn_blocking` and continue with `then`.
  template <class F>
  auto spawn(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    return submit(tasks_, std::forward<F>(fn));
  }

  // Runs `fn` on the blocking pool, which grows as needed.
  template <class F>
  auto spawn_blocking(F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    return submit(blocking_, std::forward<F>(fn));
  }

  // Starts `task` on the blocking pool with nobody waiting for its end;
  // the pool's refusal when it did not take it.
  std::expected<void, ThreadPool::Refusal> post_blocking(Task task) { return blocking_.post(std::move(task)); }

  // The token every long wait of a task takes.
  [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }

  // Both pools: refuse new tasks, request the stop, let queued and running
  // tasks finish within the bound, leave the rest (see above). Idempotent;
  // never from a task. False when a task was left running (by this call or
  // an earlier one): what it uses must then outlive the runtime's owner.
  bool shutdown();

  std::size_t blocking_thread_count() const { return blocking_.thread_count(); }

 private:
  template <class F>
  static auto submit(ThreadPool& pool, F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    Promise<T> promise;
    Future<T> future = promise.future();
    auto posted = pool.post([fn = std::decay_t<F>(std::forward<F>(fn)), promise = std::move(promise)]() mutable {
      promise.set(detail::run_capturing(fn));
    });
    // A refused task's promise died with it and reported "dropped"; say why.
    if (!posted) {
      Promise<T> refused;
      future = refused.future();
      refused.set_error(posted.error() == ThreadPool::Refusal::ShutDown ? kTaskRefused : kNoThread);
    }
    return future;
  }

  std::stop_source stop_;
  std::chrono::milliseconds shutdown_bound_;
  ThreadPool tasks_;
  ThreadPool blocking_;
};

// Sleeps for `duration` unless `stop` is requested first. False when the
// stop ended it.
bool sleep_for(std::chrono::steady_clock::duration duration, const std::stop_token& stop);

}  // namespace quillora::base
