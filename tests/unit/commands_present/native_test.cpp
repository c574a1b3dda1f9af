/*
 * Runs the fullscreen tracking, waiting and frame calls against a headless backend, where a
 * window's flag is plain data the test can edit. Two states are kept apart: `set_flag` changes
 * what the backend reports, while the phase is what `watch`, `observe` and `set_phase` record for
 * a window. Calls that block, such as `leave` and `entered`, go through `on_worker`, so the main
 * thread can go on pumping and play the window manager. Timing checks pair a short expected wait
 * with a far longer limit, so the elapsed time shows which way a call ended.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands_present/native.h"
#include "framework/headless/harness.h"

namespace quillora::commands_present::native {
namespace {

using namespace std::chrono_literals;
using framework::Window;
using framework::headless::Harness;
using Clock = std::chrono::steady_clock;

// One window whose fullscreen flag the test scripts, as the window manager
// would set it, and the main thread the test pumps.
class NativeTest : public ::testing::Test {
 protected:
  NativeTest() : harness_(framework::AppBuilder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt})) {
    harness_.start();
    harness_.backend().set_monitors({framework::Monitor{"eDP-1", {{0, 0}, {1440, 900}}, {{0, 25}, {1440, 875}}, 2, true, true}});
    window_ = *harness_.app().create_window({.label = "main"});
  }

  // Dereferences the looked-up state unchecked, so "main" must still exist in the backend.
  bool fullscreen() const { return harness_.backend().window_state("main")->fullscreen; }
  // Leaves the tracked phase as it was; a watched window learns of the change when the test calls
  // `observe`.
  void set_flag(bool on) {
    harness_.backend().edit_window("main", [on](auto& s) { s.fullscreen = on; });
  }

  // Runs `work` on a worker while the main thread pumps and `script` acts
  // as the window manager between pumps; the time the work took.
  std::chrono::milliseconds on_worker(const std::function<void()>& work, const std::function<void()>& script = [] {}) {
    std::atomic<bool> done = false;
    const auto started = Clock::now();
    std::thread worker([&] {
      work();
      done = true;
    });
    // A failed expectation here must not return early: destroying a `std::thread` that has not
    // been joined ends the process.
    EXPECT_TRUE(harness_.run_until([&] {
      // The script goes first in each round, on the main thread, so it also acts in the round that
      // finds the work done.
      script();
      return done.load();
    }));
    worker.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  }

  // Declared before the window, so the window handle is destroyed first.
  Harness harness_;
  Window window_;
};

TEST_F(NativeTest, WatchStartsFromTheFrameworksFlagOnce) {
  EXPECT_EQ(phase_of(window_), std::nullopt);
  watch(window_);
  EXPECT_EQ(phase_of(window_), Phase::Windowed);
  // Neither flag value gives `Entering` here, so finding it later proves that `watch` left the
  // record alone. A fresh read of the raised flag would have given `Fullscreen`.
  set_phase(window_, Phase::Entering);
  set_flag(true);
  watch(window_);
  EXPECT_EQ(phase_of(window_), Phase::Entering) << "a second watch re-reads nothing";
}

TEST_F(NativeTest, AlreadyFullscreenWindowStartsFullscreen) {
  set_flag(true);
  watch(window_);
  EXPECT_EQ(phase_of(window_), Phase::Fullscreen);
}

TEST_F(NativeTest, ObserveFollowsTheFlagOfWatchedWindowsOnly) {
  set_flag(true);
  observe(window_);
  EXPECT_EQ(phase_of(window_), std::nullopt);
  watch(window_);
  set_flag(false);
  observe(window_);
  EXPECT_EQ(phase_of(window_), Phase::Windowed);
  harness_.backend().edit_window("main", [](auto& s) { s.fail_fullscreen_query = true; });
  set_phase(window_, Phase::Exiting);
  // The flag is off at this point, so a readable query would have moved `Exiting` to `Windowed`.
  observe(window_);
  EXPECT_EQ(phase_of(window_), Phase::Exiting) << "an unreadable flag changes nothing";
}

TEST_F(NativeTest, LeaveAsksAWatchedFullscreenWindowAndWaitsForWindowed) {
  set_flag(true);
  watch(window_);
  // The script's `observe` turns the phase to `Windowed`, which makes its own condition false, so
  // the change is reported once.
  const auto took = on_worker([&] { leave(window_, 10s, Waits{.poll = 5ms, .after_ask = 200ms}); },
                              [&] {
                                // The window manager reports the change.
                                if (!fullscreen() && phase_of(window_) == Phase::Fullscreen) observe(window_);
                              });
  EXPECT_FALSE(fullscreen());
  EXPECT_EQ(phase_of(window_), Phase::Windowed);
  EXPECT_GE(took, 200ms) << "the window manager gets time to restore the frame";
  EXPECT_LT(took, 5s) << "ended through Windowed, not at the limit";
}

TEST_F(NativeTest, LeaveOnAWindowedWatchedWindowNeitherAsksNorPauses) {
  watch(window_);
  set_flag(true);  // the flag is not asked for a tracked window
  // The pause is as long as the limit, so taking it even once would break the 5s bound below.
  const auto took = on_worker([&] { leave(window_, 10s, Waits{.poll = 5ms, .after_ask = 10s}); });
  EXPECT_TRUE(fullscreen()) << "it was not asked to leave";
  EXPECT_LT(took, 5s);
}

TEST_F(NativeTest, LeaveOnAnUntrackedWindowAsksOnceThenPauses) {
  set_flag(true);
  const auto took = on_worker([&] { leave(window_, 10s, Waits{.poll = 5ms, .after_ask = 200ms}); });
  EXPECT_FALSE(fullscreen());
  EXPECT_GE(took, 200ms) << "the pause after asking";
}

TEST_F(NativeTest, LeaveAsksOnlyOnceEvenWhenTheWindowStaysFullscreen) {
  set_flag(true);
  // Moves only when the flag is seen off, because `&&` stops early. The first time it is 0 and the
  // flag goes back on; a second time it is 1 and the flag stays off, which fails the final check.
  int reasserted = 0;
  on_worker([&] { leave(window_, 300ms, Waits{.poll = 5ms, .after_ask = 0ms}); },
            [&] {
              // A slow window manager puts it back once; a second request
              // would turn it off again.
              if (!fullscreen() && reasserted++ == 0) set_flag(true);
            });
  EXPECT_TRUE(fullscreen());
}

TEST_F(NativeTest, EnteredWaitsForTheFullLimitWhenFullscreenNeverComes) {
  watch(window_);
  // Nothing changes the phase from `Windowed`, so only the 150ms limit can end this wait.
  const auto took = on_worker([&] { entered(window_, 150ms, Waits{.poll = 5ms}); });
  EXPECT_GE(took, 150ms);
}

TEST_F(NativeTest, EnteredReturnsOnceThePhaseIsFullscreen) {
  watch(window_);
  const auto took = on_worker([&] { entered(window_, 10s, Waits{.poll = 50ms}); },
                              [&] { set_phase(window_, Phase::Fullscreen); });
  EXPECT_LT(took, 5s);
}

TEST_F(NativeTest, LaterWindowWithTheSameLabelIsUntracked) {
  watch(window_);
  ASSERT_TRUE(window_.destroy());
  // Lets the destruction be handled before the label is used again.
  harness_.pump();
  auto again = harness_.app().create_window({.label = "main"});
  ASSERT_TRUE(again);
  EXPECT_EQ(phase_of(*again), std::nullopt);
  set_flag(true);
  // Untracked: the framework's flag decides at once.
  const auto took = on_worker([&] { entered(*again, 10s); });
  EXPECT_LT(took, 5s);
}

TEST_F(NativeTest, FrameReadAndWrittenBackLeavesTheWindowInPlace) {
  // A negative x, as on a display left of the primary one, has to survive both directions.
  ASSERT_TRUE(window_.set_position({-300, 40}));
  ASSERT_TRUE(window_.set_size({640, 480}));
  auto read = frame(window_);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (present::Frame{-300, 40, 640, 480}));
  set_frame(window_, *read);
  EXPECT_EQ(frame(window_), read);
  // From a worker too.
  std::optional<present::Frame> from_worker;
  on_worker([&] { from_worker = frame(window_); });
  EXPECT_EQ(from_worker, read);
}

TEST_F(NativeTest, WithoutScreensThereIsNoFrameAndNothingMoves) {
  harness_.backend().set_monitors({});
  EXPECT_EQ(primary_height(harness_.app()), std::nullopt);
  EXPECT_EQ(frame(window_), std::nullopt);
  set_frame(window_, present::Frame{1, 2, 3, 4});
  // Only the requested position is ruled out; where the window was before does not matter.
  EXPECT_NE(harness_.backend().window_state("main")->position, (framework::Position{1, 2}));
}

TEST_F(NativeTest, BringToFrontShowsAndFocuses) {
  bring_to_front(window_);
  harness_.pump();
  EXPECT_TRUE(harness_.backend().window_state("main")->visible);
  EXPECT_TRUE(harness_.backend().window_state("main")->focused);
}

}  // namespace
}  // namespace quillora::commands_present::native
