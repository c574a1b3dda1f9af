#pragma once

// The result of a task handed to the runtime: one value or one error text,
// delivered once, either to a waiting `get` or to a `then` continuation.

#include <chrono>
#include <condition_variable>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillora::base {

// What a task that threw becomes: the exception's message ("unknown
// exception" for something that is not a std::exception). Callers put
// their own prefix in front ("Sign-in task failed: {}").
std::string describe_exception(std::exception_ptr error);

// The text of a task that never ran because its pool was shut down first.
inline constexpr const char* kTaskRefused = "the runtime is shut down";
// The text of a task that never ran because no thread could be started for
// it.
inline constexpr const char* kNoThread = "no thread could be started";

namespace detail {

template <class T>
struct FutureState {
  using Result = std::expected<T, std::string>;
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Result> result;
  std::move_only_function<void(Result)> continuation;
  bool taken = false;  // handed to get() or then()

  void complete(Result value) {
    std::unique_lock lock(mutex);
    if (result || taken) return;  // delivered once
    if (continuation) {
      auto next = std::move(continuation);
      taken = true;
      lock.unlock();
      next(std::move(value));
      return;
    }
    result.emplace(std::move(value));
    lock.unlock();
    ready.notify_all();
  }
};

}  // namespace detail

template <class T>
class Promise;

template <class T>
class Future {
 public:
  using Result = std::expected<T, std::string>;

  Future() = default;

  // False for a default-constructed future or one whose result was taken.
  bool valid() const { return state_ != nullptr; }

  bool ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->result.has_value();
  }

  void wait() const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return state_->result.has_value(); });
  }

  // True when the result arrived within `timeout`.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->ready.wait_for(lock, timeout, [&] { return state_->result.has_value(); });
  }

  // Waits for the result and takes it; the future is then invalid.
  Result get() {
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    state->ready.wait(lock, [&] { return state->result.has_value(); });
    state->taken = true;
    return std::move(*state->result);
  }

  // Hands the result to `fn(Result)` instead of a waiter: at once on this
  // thread when it is already there, else on the thread that completes the
  // task. The future is then invalid. A task pool thread that would wait
  // on a long blocking task uses this so it stays free for other tasks.
  void then(std::move_only_function<void(Result)> fn) {
    auto state = std::move(state_);
    std::unique_lock lock(state->mutex);
    if (state->result) {
      Result value = std::move(*state->result);
      state->result.reset();
      state->taken = true;
      lock.unlock();
      fn(std::move(value));
      return;
    }
    state->continuation = std::move(fn);
  }

  // A future of `fn(Result)`, computed where `then` would run it. An
  // exception from `fn` becomes the new future's error text.
  template <class G, class U = std::invoke_result_t<G&, Result>>
  Future<U> map(G fn);

 private:
  friend class Promise<T>;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::FutureState<T>> state_;
};

// The writing side. A promise dropped without a result delivers the error
// "the task was dropped" so no waiter hangs.
template <class T>
class Promise {
 public:
  using Result = std::expected<T, std::string>;

  Promise() : state_(std::make_shared<detail::FutureState<T>>()) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      abandon();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() { abandon(); }

  Future<T> future() const { return Future<T>(state_); }

  void set(Result value) {
    if (auto state = std::exchange(state_, nullptr)) state->complete(std::move(value));
  }
  void set_error(std::string text) { set(std::unexpected(std::move(text))); }

 private:
  void abandon() {
    if (state_) set_error("the task was dropped");
  }

  std::shared_ptr<detail::FutureState<T>> state_;
};

template <class T>
template <class G, class U>
Future<U> Future<T>::map(G fn) {
  Promise<U> promise;
  Future<U> mapped = promise.future();
  then([fn = std::move(fn), promise = std::move(promise)](Result result) mutable {
    try {
      if constexpr (std::is_void_v<U>) {
        fn(std::move(result));
        promise.set({});
      } else {
        promise.set(fn(std::move(result)));
      }
    } catch (...) {
      promise.set_error(describe_exception(std::current_exception()));
    }
  });
  return mapped;
}

// A future that is ready at once with `value`.
template <class T>
Future<T> ready_future(T value) {
  Promise<T> promise;
  Future<T> future = promise.future();
  promise.set(std::move(value));
  return future;
}

namespace detail {

// Runs `fn` and turns its return value or its exception into a Result.
template <class F, class T = std::invoke_result_t<F&>>
std::expected<T, std::string> run_capturing(F& fn) {
  try {
    if constexpr (std::is_void_v<T>) {
      fn();
      return {};
    } else {
      return fn();
    }
  } catch (...) {
    return std::unexpected(describe_exception(std::current_exception()));
  }
}

}  // namespace detail

}  // namespace quillora::base
