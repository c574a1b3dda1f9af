/*
 * Runs the watchdog rounds against a Diagnostics object that logs into a temporary home, then
 * reads the log back as JSON lines. The usual path is a focus and a heartbeat, then silence while
 * a manual clock moves on by one period per round, until a freeze is recorded. What differs
 * between the tests is the post function handed to the rounds: a local queue, the framework's own
 * queue, or a probe that notes the calling thread's name. Only the last test starts the watch
 * thread itself.
 */
#include "diagnostics/watch.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "diagnostics/diagnostics.h"
#include "framework/headless/harness.h"
#include "support/temp_home.h"

namespace quillora::diagnostics {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

class WatchTest : public testing::Test {
 protected:
  fs::path folder() const { return home_.home() / "Library" / "Logs" / "Quillora"; }
  std::vector<base::json> records() const {
    std::vector<base::json> out;
    const fs::path file = folder() / "diagnostics.jsonl";
    if (!fs::exists(file)) return out;
    const std::string text = home_.read_file(file);
    // Only text closed by a newline counts as a record, so a partly written last line is left out:
    // "a\nb" would give just "a".
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(base::json::parse(text.substr(start, end - start)));
    }
    return out;
  }
  // A focused main window whose page beat once, with two crumbs.
  void beat_once(Diagnostics& d) const {
    // Focus and an active beat are both needed before silence counts as a stall.
    d.window_focused("main", true);
    d.heartbeat("main", record::Heartbeat{true,
                                          {{record::BreadcrumbEvent::DeckParse, 40, 12, std::nullopt},
                                           {record::BreadcrumbEvent::SlideRender, 10, std::nullopt, 3}}});
  }

  // Declaration order matters: folder() reads home_ while diagnostics_ is being initialised, and
  // clock_ is passed to it, so both must come first. On teardown diagnostics_ goes before the home
  // it logs to.
  test::TempHome home_;
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  Diagnostics diagnostics_{record::BuildInfo::make("abc", "0.1.0", "2026-12-02", "12"), log::RotatingLog(folder()),
                           clock_};
};

struct HostCase {
  std::string name;
  bool main_thread_answers;
};

class HostResponsiveTest : public WatchTest, public testing::WithParamInterface<HostCase> {};

// The main thread is a queue the test either drains at once (a live main
// loop) or never runs (a main loop that is blocked).
TEST_P(HostResponsiveTest, TheFreezeRecordSaysWhetherTheMainThreadAnswered) {
  std::deque<std::function<void()>> main_queue;
  const PostToMain post = [&](std::function<void()> work) {
    main_queue.push_back(std::move(work));
    // Draining here runs the work before the post returns. Otherwise the post still reports
    // success, but the work stays queued, as behind a blocked loop.
    if (GetParam().main_thread_answers) {
      while (!main_queue.empty()) {
        main_queue.front()();
        main_queue.pop_front();
      }
    }
    return true;
  };
  beat_once(diagnostics_);
  // A period is 500 ms, so round 6 runs at 3000 ms and raises the freeze; round 7 follows it. The
  // crumbs were 40 and 10 ms old at the beat, hence 3040 and 3010 in the record.
  for (int round = 0; round <= 7; ++round) {
    watch_round(diagnostics_, post);
    clock_->advance(kWatchPeriod);
  }
  const auto written = records();
  ASSERT_EQ(written.size(), 1U);
  const base::json& freeze = written[0];
  EXPECT_EQ(freeze["type"], "webview-freeze");
  EXPECT_EQ(freeze["window"], "main");
  EXPECT_EQ(freeze["stallMs"], 3000);
  EXPECT_EQ(freeze["hostResponsive"], GetParam().main_thread_answers);
  EXPECT_EQ(freeze["build"]["sha"], "abc");
  EXPECT_EQ(freeze["breadcrumbs"], base::json::parse(R"([{"event":"deck:parse","agoMs":3040,"ms":12},
                                                          {"event":"slide:render","agoMs":3010,"count":3}])"));
  main_queue.clear();
}

INSTANTIATE_TEST_SUITE_P(Table, HostResponsiveTest,
                         testing::Values(HostCase{"Blocked", false}, HostCase{"Answering", true}),
                         [](const testing::TestParamInfo<HostCase>& info) { return info.param.name; });

// The same over the framework's own main-thread queue: the watchdog rounds
// run on another thread, and the test thread (the main thread) either pumps
// between rounds or stays blocked.
TEST_F(WatchTest, ThroughTheFrameworkABlockedMainLoopReadsAsUnresponsive) {
  framework::headless::Harness harness{
      framework::AppBuilder(framework::AppConfig{"com.quillora.desktop", "Quillora", "0.1.0", home_.home()})};
  harness.start();
  const PostToMain post = post_through(harness.app());

  auto run_rounds = [&](int rounds, bool pump) {
    for (int i = 0; i < rounds; ++i) {
      // Joining at once keeps the rounds strictly one after another, so the clock and the
      // diagnostics are never used by two threads together, and a pump finds the round's work
      // already posted.
      std::thread([&] { watch_round(diagnostics_, post); }).join();
      if (pump) harness.pump();
      clock_->advance(kWatchPeriod);
    }
  };
  beat_once(diagnostics_);
  // Eight periods of 500 ms pass after the beat, so the heartbeat that follows reports 4000 ms
  // blocked, not the 3000 ms at which the freeze was raised.
  run_rounds(8, false);
  // A heartbeat ends the freeze; the next blackout finds the loop alive.
  diagnostics_.heartbeat("main", record::Heartbeat{true, {}});
  // Takes in what the blocked rounds left queued, so that the second blackout starts with an empty
  // queue.
  harness.pump();
  run_rounds(8, true);

  const auto written = records();
  ASSERT_EQ(written.size(), 3U);
  EXPECT_EQ(written[0]["type"], "webview-freeze");
  EXPECT_EQ(written[0]["hostResponsive"], false);
  EXPECT_EQ(written[1]["type"], "webview-recovered");
  EXPECT_EQ(written[1]["blockedMs"], 4000);
  EXPECT_EQ(written[2]["type"], "webview-freeze");
  EXPECT_EQ(written[2]["hostResponsive"], true);
}

TEST_F(WatchTest, TheThreadIsNamedAndPingsEveryRoundUntilStopped) {
  std::mutex mutex;
  std::vector<std::string> names;
  const PostToMain post = [&](std::function<void()> work) {
    // The post runs on the thread that does the round, so asking for its own name yields the watch
    // thread's name.
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    work();
    const std::lock_guard lock(mutex);
    names.emplace_back(name);
    return false;  // a failed post is ignored
  };
  {
    // Leaving this block requests a stop and joins the thread. The mutex and the names are
    // declared outside it because the thread uses them until then.
    std::jthread thread = start_watch_thread(diagnostics_, post, milliseconds(1));
    // Waits for three posts, giving up after 5000 sleeps of at least 1 ms. The lock is released
    // before each sleep so that the watch thread can add its name.
    for (int i = 0; i < 5000; ++i) {
      {
        const std::lock_guard lock(mutex);
        if (names.size() >= 3) break;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }
  const std::lock_guard lock(mutex);
  ASSERT_GE(names.size(), 3U);
  for (const auto& name : names) EXPECT_EQ(name, kWatchThreadName);
}

}  // namespace
}  // namespace quillora::diagnostics
