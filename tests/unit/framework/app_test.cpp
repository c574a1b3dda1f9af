/*
 * Runs an application on a headless backend and checks its shared state, its folders, work sent to
 * the main thread, the exit sequence, the setup hook, and window and run events. Most tests move
 * an AppBuilder into a Harness, call start(), and then fire events from the test thread, which
 * counts as the main thread. Work posted by another thread stays queued until pump() or
 * run_until() turns the loop, so checks on its effects come after one of those calls. One test
 * goes through the blocking run() instead and gets the exit code as its return value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using ::testing::ElementsAre;

// The last value is the home folder. The path test expects it as the prefix of both folders, and
// empties it to get a configuration without a home.
AppConfig test_config() { return AppConfig{"com.example.test", "Test", "1.0", "/home/someone"}; }

struct Counter {
  int value = 0;
};

TEST(StateRegistry, RegistersOncePerTypeAndIsSharedByEveryHandle) {
  AppBuilder builder(test_config());
  builder.manage(Counter{1});
  Harness harness(std::move(builder));
  AppHandle app = harness.app();

  EXPECT_FALSE(app.manage(Counter{2})) << "a second value of the same type must be refused";
  EXPECT_EQ(app.state<Counter>().value, 1);
  EXPECT_EQ(app.try_state<std::string>(), nullptr);

  // A copy of the handle on another thread sees and changes the same value.
  std::thread([copy = app] { copy.state<Counter>().value = 7; }).join();
  // join() orders the thread's write before this read, so the plain int needs no atomic.
  EXPECT_EQ(app.state<Counter>().value, 7);
  EXPECT_TRUE(app.manage(std::string("later")));
  EXPECT_EQ(*harness.app().try_state<std::string>(), "later");
}

TEST(AppPaths, FoldersAreNamedAfterTheIdentifierUnderHome) {
  Harness harness{AppBuilder(test_config())};
  EXPECT_EQ(harness.app().config_dir().value(), "/home/someone/Library/Application Support/com.example.test");
  EXPECT_EQ(harness.app().cache_dir().value(), "/home/someone/Library/Caches/com.example.test");

  // With no home there is nothing to build a path from, so both lookups must report an error
  // instead of returning a path.
  AppConfig homeless = test_config();
  homeless.home.reset();
  Harness without_home{AppBuilder(std::move(homeless))};
  EXPECT_FALSE(without_home.app().config_dir().has_value());
  EXPECT_FALSE(without_home.app().cache_dir().has_value());
}

TEST(RunOnMain, RunsInlineOnTheMainThreadAndInOrderFromOthers) {
  Harness harness{AppBuilder(test_config())};
  harness.start();
  AppHandle app = harness.app();

  bool ran_inline = false;
  ASSERT_TRUE(app.run_on_main([&] { ran_inline = true; }));
  EXPECT_TRUE(ran_inline) << "on the main thread the work runs before run_on_main returns";

  std::vector<int> order;  // touched only on the main thread
  // Atomic because it is written exactly when the work runs on a wrong thread, where a plain bool
  // would race with the check below.
  std::atomic<bool> off_main{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      // `i` is captured by value because the work runs after the loop variable is gone. A failed
      // ASSERT here leaves only the worker's lambda, not the test.
      ASSERT_TRUE(app.run_on_main([&, i] {
        if (!app.on_main_thread()) off_main = true;
        order.push_back(i);
      }));
    }
  });
  // Joining before the loop turns also shows that run_on_main does not wait for its work when
  // called from another thread; if it did, this join would never return.
  worker.join();
  EXPECT_TRUE(order.empty()) << "queued work waits for the main thread";
  ASSERT_TRUE(harness.run_until([&] { return order.size() == 200; }));
  EXPECT_FALSE(off_main);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(RunOnMain, FailsOnceTheLoopHasEnded) {
  Harness harness{AppBuilder(test_config())};
  harness.start();
  AppHandle app = harness.app();
  app.exit(0);
  harness.pump();
  ASSERT_TRUE(harness.ended());

  // This call would run inline while the loop lives; after the end it is refused even on the main
  // thread.
  EXPECT_FALSE(app.run_on_main([] {}).has_value());
  // A default-constructed expected<void> holds success, so the check below passes only if the
  // thread stored an error.
  std::expected<void, std::string> from_worker;
  std::thread([&] { from_worker = app.run_on_main([] {}); }).join();
  EXPECT_FALSE(from_worker.has_value());
}

TEST(RunOnMain, WorkQueuedWhenTheLoopEndsIsDroppedNotRun) {
  Harness harness{AppBuilder(test_config())};
  harness.start();
  AppHandle app = harness.app();
  bool ran = false;
  app.exit(0);
  // The join puts this work behind the exit request but ahead of pump(), so it is already waiting
  // when the loop ends.
  std::thread([&] { (void)app.run_on_main([&] { ran = true; }); }).join();
  harness.pump();
  EXPECT_TRUE(harness.ended());
  EXPECT_FALSE(ran);
}

// The run-event handler sees every exit request; holding the first back keeps
// the loop going, and the program's own later request ends it with its code.
TEST(Exit, FirstRequestHeldBackSecondGoesThroughWithItsCode) {
  Harness harness{AppBuilder(test_config())};
  std::vector<std::string> seen;
  int requests = 0;
  harness.start([&](AppHandle& app, RunEvent& event) {
    if (auto* request = std::get_if<ExitRequested>(&event)) {
      // A user's quit carries no code while app.exit() does, so the two requests are recorded as
      // "none" and then "3".
      seen.push_back("exit-requested:" + (request->code ? std::to_string(*request->code) : std::string("none")));
      if (++requests == 1) {
        request->prevent_exit();
        app.exit(3);  // the hand-over's later request
      }
    } else if (std::holds_alternative<Exit>(event)) {
      seen.push_back("exit");
    }
  });

  harness.fire_exit_request();  // the user quits
  ASSERT_TRUE(harness.run_until([&] { return harness.ended(); }));
  EXPECT_THAT(seen, ElementsAre("exit-requested:none", "exit-requested:3", "exit"));
  EXPECT_EQ(harness.exit_code(), 3);
}

TEST(Exit, HeldBackRequestLeavesTheApplicationRunning) {
  Harness harness{AppBuilder(test_config())};
  harness.start([](AppHandle&, RunEvent& event) {
    if (auto* request = std::get_if<ExitRequested>(&event)) request->prevent_exit();
  });
  harness.app().exit(0);
  harness.pump();
  EXPECT_FALSE(harness.ended());
  bool ran = false;
  // ended() being false does not prove that the loop still turns. Work queued from another thread
  // has to run as well, which it would not after an end.
  std::thread([&, app = harness.app()] { (void)app.run_on_main([&] { ran = true; }); }).join();
  harness.pump();
  EXPECT_TRUE(ran);
}

TEST(Exit, UserQuitWithoutCodeEndsWithZero) {
  Harness harness{AppBuilder(test_config())};
  harness.start();
  harness.fire_exit_request();
  // There is no pump() in between: the end has taken effect by the time fire_exit_request()
  // returns.
  EXPECT_TRUE(harness.ended());
  EXPECT_EQ(harness.exit_code(), 0);
}

TEST(Exit, BlockingRunReturnsTheCodeAfterTheExitEvent) {
  AppBuilder builder(test_config());
  builder.setup([](AppHandle& app) -> std::expected<void, std::string> {
    // From another thread, as a timer would.
    std::thread([app] { app.exit(5); }).detach();
    return {};
  });
  auto app = std::move(builder).build(std::make_unique<headless::HeadlessBackend>());
  ASSERT_TRUE(app);
  bool exit_seen = false;
  // Blocks until the detached thread's exit(5) ends the loop. The flag is read only after the
  // return, so the Exit event must have been delivered before that.
  int code = app->run([&](AppHandle&, RunEvent& event) {
    if (std::holds_alternative<Exit>(event)) exit_seen = true;
  });
  EXPECT_EQ(code, 5);
  EXPECT_TRUE(exit_seen);
}

TEST(Setup, RunsOnceBeforeAnyWindowAndItsErrorEndsTheApplication) {
  AppBuilder builder(test_config());
  int calls = 0;
  // A starting value other than 0, so the check for no windows cannot pass if setup never ran.
  std::size_t windows_at_setup = 99;
  builder.setup([&](AppHandle& app) -> std::expected<void, std::string> {
    ++calls;
    windows_at_setup = app.windows().size();
    return std::unexpected(std::string("menu not built"));
  });
  Harness harness(std::move(builder));
  harness.start();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(windows_at_setup, 0u);
  EXPECT_TRUE(harness.ended());
  EXPECT_EQ(harness.exit_code(), 1);
}

TEST(Windows, ClosingTheLastWindowDoesNotEndTheApplication) {
  Harness harness{AppBuilder(test_config())};
  harness.start();
  ASSERT_TRUE(harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
  EXPECT_TRUE(harness.fire_close("main"));
  harness.pump();
  EXPECT_FALSE(harness.ended());
  EXPECT_TRUE(harness.app().windows().empty());
}

TEST(RunEvents, OpenedAndReopenReachTheRunEventHandler) {
  Harness harness{AppBuilder(test_config())};
  std::vector<std::string> urls;
  // Optional, so that a Reopen event that never arrived (empty) differs from one that reported
  // false.
  std::optional<bool> visible;
  harness.start([&](AppHandle&, RunEvent& event) {
    if (auto* opened = std::get_if<Opened>(&event)) urls = opened->urls;
    if (auto* reopen = std::get_if<Reopen>(&event)) visible = reopen->has_visible_windows;
  });
  harness.fire_opened({"file:///a.vexa", "https://x"});
  harness.fire_reopen(false);
  EXPECT_THAT(urls, ElementsAre("file:///a.vexa", "https://x"));
  EXPECT_EQ(visible, false);
}

}  // namespace
}  // namespace quillora::framework
