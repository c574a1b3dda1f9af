/*
 * Checks on_main_within(), which runs a function on the main thread and hands its result back as
 * an optional. Called on the main thread it answers at once; called from a worker it needs the
 * main queue to be pumped, and gives nullopt once the time limit has passed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/headless/harness.h"
#include "present/main_thread.h"

namespace quillora::present {
namespace {

using namespace std::chrono_literals;

class OnMainWithin : public ::testing::Test {
 protected:
  OnMainWithin() : harness_(framework::AppBuilder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt})) {
    harness_.start();
  }
  framework::headless::Harness harness_;
};

TEST_F(OnMainWithin, RunsAtOnceOnTheMainThread) {
  EXPECT_EQ(on_main_within(harness_.app(), [] { return 7; }), std::optional<int>(7));
}

TEST_F(OnMainWithin, WorkerGetsTheAnswerComputedOnTheMainThread) {
  std::optional<bool> answer;
  std::atomic<bool> done = false;
  auto app = harness_.app();
  std::thread worker([&] {
    answer = on_main_within(app, [app] { return app.on_main_thread(); });
    done = true;
  });
  // Pumping has to come before the join, because a main thread blocked in join() could not run the
  // work that the worker waits for.
  EXPECT_TRUE(harness_.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer, std::optional<bool>(true));
}

TEST_F(OnMainWithin, BusyMainThreadGivesNothingAfterTheLimit) {
  // Starting from 1 shows that the nullopt below was really written by the worker.
  std::optional<int> answer{1};
  auto app = harness_.app();
  // Nobody pumps the main queue while the worker waits.
  std::thread worker([&] { answer = on_main_within(app, [] { return 5; }, 30ms); });
  worker.join();
  EXPECT_EQ(answer, std::nullopt);
  harness_.pump();  // the late work runs and its answer goes nowhere
}

}  // namespace
}  // namespace quillora::present
