#include "base/runtime.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/runtime_timer.h"
#include "support/eventually.h"

namespace quillora::base {
namespace {

using namespace std::chrono_literals;

// For effects that happen on another thread with no future to wait on.
using test::eventually;

TEST(RuntimeTest, EachFutureGetsItsOwnTasksResultAndOnePoolThreadKeepsOrder) {
  Runtime runtime({.workers = 1});
  std::mutex mutex;
  std::vector<int> order;
  std::vector<Future<int>> futures;
  for (int i = 0; i < 50; ++i) {
    futures.push_back(runtime.spawn([i, &mutex, &order] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      return i * i;
    }));
  }
  for (int i = 0; i < 50; ++i) {
    auto result = futures[i].get();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, i * i);
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);  // FIFO
}

TEST(RuntimeTest, ThrowingTaskBecomesErrorTextAndThePoolGoesOn) {
  Runtime runtime({.workers = 1, .max_blocking_threads = 1});
  struct Case {
    const char* name;
    std::function<int()> body;
    const char* error;
  };
  const Case cases[] = {
      {"std::exception", [] () -> int { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"anything else", [] () -> int { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool blocking : {false, true}) {
      auto future = blocking ? runtime.spawn_blocking(c.body) : runtime.spawn(c.body);
      auto result = future.get();
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
  // The single threads of both pools survived.
  EXPECT_EQ(runtime.spawn([] { return 7; }).get().value_or(0), 7);
  EXPECT_EQ(runtime.spawn_blocking([] { return 8; }).get().value_or(0), 8);
}

TEST(RuntimeTest, BlockingPoolGrowsPastTheTaskPoolUntilAllWaitersMeet) {
  // Every task waits for all the others: they only meet when the pool runs
  // all of them at once. A pool that does not grow makes them give up.
  constexpr int kTasks = 24;
  Runtime runtime({.workers = 2, .blocking_keep_alive = 20ms});
  std::mutex mutex;
  std::condition_variable arrived_changed;
  int arrived = 0;
  std::vector<Future<bool>> futures;
  for (int i = 0; i < kTasks; ++i) {
    futures.push_back(runtime.spawn_blocking([&] {
      std::unique_lock lock(mutex);
      ++arrived;
      arrived_changed.notify_all();
      return arrived_changed.wait_for(lock, 10s, [&] { return arrived == kTasks; });
    }));
  }
  for (auto& future : futures) EXPECT_TRUE(future.get().value_or(false));
  // Idle threads retire after the keep-alive.
  EXPECT_TRUE(eventually([&] { return runtime.blocking_thread_count() == 0; }));
  EXPECT_EQ(runtime.spawn_blocking([] { return 1; }).get().value_or(0), 1);
}

TEST(RuntimeTest, BlockingPoolQueuesBeyondItsMaximum) {
  Runtime runtime({.workers = 1, .max_blocking_threads = 2});
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::vector<Future<void>> futures;
  for (int i = 0; i < 8; ++i) {
    futures.push_back(runtime.spawn_blocking([&] {
      int now = ++running;
      int seen = peak.load();
      while (now > seen && !peak.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(2ms);
      --running;
    }));
  }
  for (auto& future : futures) EXPECT_TRUE(future.get());
  EXPECT_LE(peak.load(), 2);
}

TEST(RuntimeTest, ThenKeepsTheTaskThreadFreeWhileBlockingWorkWaits) {
  Runtime runtime({.workers = 1});
  std::latch gate(1);
  Promise<std::string> answered;
  Future<std::string> answer = answered.future();

  // The one task thread hands off the blocking wait and returns at once...
  runtime.spawn([&runtime, &gate, answered = std::move(answered)]() mutable {
    runtime.spawn_blocking([&gate] {
      gate.wait();
      return std::string("dialog closed");
    }).then([answered = std::move(answered)](Future<std::string>::Result result) mutable {
      answered.set(std::move(result));
    });
  });
  // ...so other tasks still run while the blocking one waits.
  EXPECT_EQ(runtime.spawn([] { return 5; }).get().value_or(0), 5);
  EXPECT_FALSE(answer.ready());
  gate.count_down();
  EXPECT_EQ(answer.get().value_or(""), "dialog closed");

  // On a finished future the continuation runs at once, on this thread.
  auto done = runtime.spawn([] { return 3; });
  done.wait();
  std::thread::id ran_on;
  done.then([&](Future<int>::Result result) {
    EXPECT_EQ(result.value_or(0), 3);
    ran_on = std::this_thread::get_id();
  });
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RuntimeTest, ShutdownRunsQueuedTasksJoinsAndRefusesNewOnes) {
  std::atomic<int> ran{0};
  std::vector<Future<void>> futures;
  Runtime runtime({.workers = 1});
  std::latch gate(1);
  futures.push_back(runtime.spawn([&] { gate.wait(); ++ran; }));
  for (int i = 0; i < 10; ++i) futures.push_back(runtime.spawn([&] { ++ran; }));
  futures.push_back(runtime.spawn_blocking([&] { ++ran; }));
  gate.count_down();

  runtime.shutdown();

  EXPECT_EQ(ran.load(), 12);
  for (auto& future : futures) EXPECT_TRUE(future.ready());
  auto refused = runtime.spawn([] { return 1; }).get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kTaskRefused);
  EXPECT_FALSE(runtime.spawn_blocking([] {}).get());
  runtime.shutdown();  // idempotent
}

TEST(RuntimeTest, ShutdownStopsWaitsThatTakeTheTokenAndFinishesThem) {
  std::stop_source application;
  Runtime runtime({.workers = 1, .stop = application, .shutdown_bound = 60s});
  std::latch started(2);
  auto waits = [&runtime, &started] {
    started.count_down();
    return sleep_for(300s, runtime.stop_token());
  };
  auto blocking = runtime.spawn_blocking(waits);
  auto task = runtime.spawn(waits);
  started.wait();

  runtime.shutdown();

  // Both ran to their end within the bound: the stop woke them.
  ASSERT_TRUE(blocking.ready());
  ASSERT_TRUE(task.ready());
  EXPECT_EQ(blocking.get(), false);
  EXPECT_EQ(task.get(), false);
  // One stop for the whole application: the one handed in was requested.
  EXPECT_TRUE(application.stop_requested());
}

TEST(RuntimeTest, ShutdownLeavesTasksThatIgnoreTheStopAndDropsTheQueue) {
  auto runtime = std::make_unique<Runtime>(Runtime::Options{.workers = 1, .shutdown_bound = 20ms});
  // Shared, as a task left running at exit must hold what it uses.
  auto release = std::make_shared<std::latch>(1);
  auto started = std::make_shared<std::latch>(2);
  auto stubborn = [release, started] {
    started->count_down();
    release->wait();  // takes no stop token
    return 7;
  };
  auto running_task = runtime->spawn(stubborn);
  auto running_blocking = runtime->spawn_blocking(stubborn);
  auto queued = runtime->spawn([] { return 1; });  // behind the only worker
  started->wait();

  runtime->shutdown();
  runtime.reset();  // the pools' owner goes; their threads must not need it

  auto dropped = queued.get();
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), "the task was dropped");
  EXPECT_FALSE(running_task.ready());
  release->count_down();
  // The detached threads still finish what they hold.
  EXPECT_EQ(running_task.get(), 7);
  EXPECT_EQ(running_blocking.get(), 7);
}

TEST(RuntimeTest, PoolShutdownFromItsOwnThreadDoesNotWaitForItself) {
  ThreadPool pool({.min_threads = 1, .max_threads = 1});
  std::promise<void> shut;
  auto done = shut.get_future();
  pool.post([&] {
    pool.shutdown();
    shut.set_value();
  });
  done.get();
  EXPECT_FALSE(pool.post([] {}));
}

// Starts threads until `allowed` have been made, then refuses as the
// system does when it can make no more.
ThreadStarter starting_at_most(std::shared_ptr<std::atomic<int>> allowed) {
  return [allowed](std::move_only_function<void()> body) {
    if (allowed->fetch_sub(1) <= 0) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

// A task that needs a thread nobody can start is refused, never queued
// behind busy ones and never thrown at the caller; a task an idle thread
// takes needs none.
TEST(RuntimeTest, APoolThatCannotStartAThreadRefusesTheTaskThatNeededOne) {
  auto allowed = std::make_shared<std::atomic<int>>(1);
  ThreadPool pool({.min_threads = 0, .max_threads = 4, .start_thread = starting_at_most(allowed)});
  std::latch release(1);
  std::promise<void> first_ran;
  ASSERT_TRUE(pool.post([&] {
    first_ran.set_value();
    release.wait();
  }));
  first_ran.get_future().get();
  std::atomic<bool> second_ran{false};
  auto second = pool.post([&] { second_ran = true; });
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), ThreadPool::Refusal::NoThread);
  release.count_down();
  // The first thread, idle again, takes the next task without a new one.
  ASSERT_TRUE(eventually([&] {
    std::promise<void> ran;
    auto done = ran.get_future();
    if (!pool.post([&ran] { ran.set_value(); })) return false;
    done.get();
    return true;
  }));
  pool.shutdown();
  EXPECT_FALSE(second_ran);
  EXPECT_EQ(pool.post([] {}).error(), ThreadPool::Refusal::ShutDown);
}

TEST(RuntimeTest, ARuntimeWithoutThreadsAnswersEveryTaskWithTheReason) {
  Runtime runtime({.workers = 2, .start_thread = starting_at_most(std::make_shared<std::atomic<int>>(0))});
  EXPECT_EQ(runtime.spawn([] { return 1; }).get(), std::unexpected(std::string(kNoThread)));
  EXPECT_EQ(runtime.spawn_blocking([] { return 2; }).get(), std::unexpected(std::string(kNoThread)));
  EXPECT_EQ(runtime.post_blocking([] {}).error(), ThreadPool::Refusal::NoThread);
  runtime.shutdown();
  EXPECT_EQ(runtime.spawn_blocking([] { return 3; }).get(), std::unexpected(std::string(kTaskRefused)));
}

TEST(RuntimeTest, SleepEndsEarlyOnlyOnStop) {
  std::stop_source stop;
  EXPECT_TRUE(sleep_for(1ms, stop.get_token()));
  std::jthread stopper([&] { stop.request_stop(); });
  EXPECT_FALSE(sleep_for(300s, stop.get_token()));
  EXPECT_FALSE(sleep_for(300s, stop.get_token()));
}

TEST(RuntimeTest, MapTransformsTheResultWhereverItCompletes) {
  Promise<int> promise;
  auto doubled = promise.future().map([](Future<int>::Result r) { return r ? *r * 2 : -1; });
  Promise<int> failing;
  auto failed = failing.future().map([](Future<int>::Result) -> int { throw std::runtime_error("mapped badly"); });
  EXPECT_FALSE(doubled.ready());
  std::jthread completer([&] {
    promise.set(21);
    failing.set(1);
  });
  EXPECT_EQ(doubled.get(), 42);
  EXPECT_EQ(failed.get(), std::unexpected(std::string("mapped badly")));
  // An error reaches the function as an error.
  EXPECT_EQ(ready_future(3).map([](Future<int>::Result r) { return r.has_value(); }).get(), true);
  Future<int> dropped;
  {
    Promise<int> gone;
    dropped = gone.future();
  }
  EXPECT_EQ(dropped.map([](Future<int>::Result r) { return r.error(); }).get(), "the task was dropped");
}

TEST(RuntimeTest, DroppedPromiseWakesItsWaiter) {
  Future<int> future;
  {
    Promise<int> promise;
    future = promise.future();
  }
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the task was dropped");
}

TEST(TimerTest, CallsRunInDueOrderAndCancelledOnesNever) {
  // The calls are due 20 ms apart from the instants they are set at. A
  // thread held off the processor between setting them (a loaded machine)
  // shifts those instants, and may hold the cancel back until its call was
  // due, so the round is judged only when the calls were all set and the
  // cancel made within those 20 ms; rounds go on until one is, for as long
  // as a busy machine may take to give one.
  constexpr auto kSetWithin = 20ms;
  const auto give_up = std::chrono::steady_clock::now() + 60s;
  bool judged = false;
  while (!judged && std::chrono::steady_clock::now() < give_up) {
    std::mutex mutex;
    std::vector<std::string> calls;
    Timer timer;  // goes first, before what its calls touch
    auto record = [&](std::string name) {
      return [&, name] {
        std::lock_guard lock(mutex);
        calls.push_back(name);
      };
    };
    const auto set_from = std::chrono::steady_clock::now();
    timer.after(120ms, record("third"));
    Timer::Id cancelled = timer.after(80ms, record("cancelled"));
    timer.after(40ms, [] { throw std::runtime_error("ignored"); });
    timer.after(60ms, record("first"));
    timer.after(100ms, record("second"));
    const bool cancelled_in_time = timer.cancel(cancelled);
    const bool set_at_once = std::chrono::steady_clock::now() - set_from < kSetWithin;
    EXPECT_FALSE(timer.cancel(cancelled));

    ASSERT_TRUE(eventually([&] {
      std::lock_guard lock(mutex);
      return calls.size() >= 3;
    }));
    if (!set_at_once) continue;
    judged = true;
    EXPECT_TRUE(cancelled_in_time);
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
  }
  EXPECT_TRUE(judged) << "no round set its calls within " << kSetWithin.count() << " ms";
}

TEST(TimerTest, CancelAfterTheCallRanSaysSo) {
  Timer timer;
  std::atomic<bool> ran{false};
  Timer::Id id = timer.after(0ms, [&] { ran = true; });
  ASSERT_TRUE(eventually([&] { return ran.load(); }));
  EXPECT_FALSE(timer.cancel(id));
}

TEST(TimerTest, DestructionDropsPendingCallsAndReleasesTheirCaptures) {
  auto token = std::make_shared<int>(1);
  std::atomic<bool> ran{false};
  {
    Timer timer;
    timer.after(1h, [token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace quillora::base
