#include "app/main_thread_caught_up.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>

#include "framework/headless/harness.h"

namespace quillora::app {
namespace {

using namespace std::chrono_literals;

class MainThreadCaughtUp : public ::testing::Test {
 protected:
  MainThreadCaughtUp()
      : harness_(framework::AppBuilder(
            {.identifier = "com.quillora.desktop", .product_name = "Quillora", .version = "0.1.0", .home = std::nullopt})) {}
  void SetUp() override { harness_.start(); }

  // Waits for it on a thread of its own, as the hand-over does; the test's
  // thread is the main thread, which runs only when the test pumps it.
  std::future<bool> wait_on_a_thread(std::stop_token stop = {}) {
    return std::async(std::launch::async, [this, stop] { return main_thread_caught_up(harness_.app(), stop); });
  }

  framework::headless::Harness harness_;
};

TEST_F(MainThreadCaughtUp, ReturnsOnceWhatWasQueuedBeforeItHasRun) {
  std::atomic<bool> heard = false;
  ASSERT_TRUE(harness_.app().run_on_main([&] { heard = true; }).has_value());
  auto caught_up = wait_on_a_thread();
  ASSERT_TRUE(harness_.backend().wait_for_wake(30s));
  EXPECT_EQ(caught_up.wait_for(0s), std::future_status::timeout) << "it returned before the main thread ran";
  ASSERT_TRUE(harness_.run_until([&] { return caught_up.wait_for(0s) == std::future_status::ready; }));
  EXPECT_TRUE(caught_up.get());
  EXPECT_TRUE(heard);
}

TEST_F(MainThreadCaughtUp, TheStopEndsTheWait) {
  std::stop_source stop;
  auto caught_up = wait_on_a_thread(stop.get_token());
  ASSERT_TRUE(harness_.backend().wait_for_wake(30s));
  stop.request_stop();
  ASSERT_EQ(caught_up.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(caught_up.get());
}

// The loop ends with the mark still queued: the work is dropped, and the
// wait ends with it rather than lasting until a stop that may never come.
TEST_F(MainThreadCaughtUp, WorkTheEndingLoopDropsEndsTheWait) {
  // The exit is queued first, so the mark behind it is never run.
  harness_.app().exit(0);
  ASSERT_TRUE(harness_.backend().wait_for_wake(30s));
  auto caught_up = wait_on_a_thread();
  ASSERT_TRUE(harness_.backend().wait_for_wake(30s));
  harness_.pump();
  ASSERT_EQ(caught_up.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(caught_up.get());
}

}  // namespace
}  // namespace quillora::app
