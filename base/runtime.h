#pragma once

// The application's asynchronous runtime: a small fixed task pool for the
// bodies of asynchronous commands, and an elastic blocking pool for work
// that waits on files, dialogs, child processes or the network.
//
// A task that throws never takes the program down: its future carries the
// exception's message as the error text. Shutdown stops accepting tasks,
// lets every task already queued run, and joins every thread; a task that
// never ends therefore holds up shutdown, and shutdown must not be called
// from a thread of the runtime itself.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/runtime_future.h"

namespace quillora::base {

using Task = std::move_only_function<void()>;

// A FIFO pool of threads between `min_threads` and `max_threads`. Threads
// beyond the minimum are started when a task finds no idle thread and end
// after `keep_alive` without work.
class ThreadPool {
 public:
  struct Options {
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds keep_alive{10'000};
  };

  explicit ThreadPool(Options options);
  ~ThreadPool();  // shutdown()
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // False (the task is dropped unrun) once shutdown has begun.
  bool post(Task task);

  // Refuses new tasks, runs the queued ones, joins every thread. Idempotent.
  void shutdown();

  // Threads alive now (running or idle).
  std::size_t thread_count() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 4;
    std::size_t max_blocking_threads = 512;
    std::chrono::milliseconds blocking_keep_alive{10'000};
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

  // Both pools: refuse new tasks, finish queued ones, join. Idempotent.
  void shutdown();

  std::size_t blocking_thread_count() const { return blocking_.thread_count(); }

 private:
  template <class F>
  static auto submit(ThreadPool& pool, F&& fn) -> Future<std::invoke_result_t<std::decay_t<F>&>> {
    using T = std::invoke_result_t<std::decay_t<F>&>;
    Promise<T> promise;
    Future<T> future = promise.future();
    bool accepted = pool.post([fn = std::decay_t<F>(std::forward<F>(fn)), promise = std::move(promise)]() mutable {
      promise.set(detail::run_capturing(fn));
    });
    // A refused task's promise died with it and reported "dropped"; say why.
    if (!accepted) {
      Promise<T> refused;
      future = refused.future();
      refused.set_error(kTaskRefused);
    }
    return future;
  }

  ThreadPool tasks_;
  ThreadPool blocking_;
};

}  // namespace quillora::base
