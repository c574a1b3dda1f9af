/*
 * Checks how the framework's monitors, given in logical points, become the screens and native
 * entries that the present code works with. Two fixed monitors are used, first directly through
 * to_screen() and then through a headless harness with a real window object. The harness tests
 * replace the monitor list while running, so the answers must follow the current list.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "framework/headless/harness.h"
#include "present_screens/screens.h"

namespace quillora::present_screens {
namespace {

using framework::AppBuilder;
using framework::AppConfig;
using framework::Monitor;
using framework::Rect;
using framework::headless::Harness;

Monitor monitor(std::string name, Rect frame, Rect work, double scale, bool primary, bool builtin) {
  return Monitor{std::move(name), frame, work, scale, primary, builtin};
}

// A laptop panel at scale 2 and an external display to its right whose
// logical corner is (1512, 0).
const Monitor kPanel = monitor("eDP-1", {{0, 0}, {1512, 982}}, {{0, 25}, {1512, 957}}, 2, false, true);
// The primary flag sits on the second monitor, so a lookup that just took the first one would
// fail.
const Monitor kExternal = monitor("HDMI-1", {{1512, 0}, {1920, 1080}}, {{1512, 0}, {1920, 1040}}, 2, true, false);

TEST(ToScreen, PhysicalPixelsAreLogicalPointsTimesTheScale) {
  const present::Screen screen = to_screen(kExternal);
  // 1512 * 2 = 3024 here, and the work height below is 1040 * 2 = 2080. Dividing by the same scale
  // in screen_id() brings back 1512.
  EXPECT_EQ(screen.position, (present::PhysicalPosition{3024, 0}));
  EXPECT_EQ(screen.size, (present::PhysicalSize{3840, 2160}));
  EXPECT_EQ(screen.work_area, (present::PhysicalRect{{3024, 0}, {3840, 2080}}));
  EXPECT_EQ(screen.scale_factor, 2);
  // Names and the built-in flag come from the native list only.
  EXPECT_EQ(screen.name, std::nullopt);
  EXPECT_FALSE(screen.internal);
  EXPECT_EQ(present::screen_id(screen), "1512,0");
}

TEST(ToScreen, ZeroScaleKeepsTheLogicalFigures) {
  // Scale zero multiplies by one here and divides by one in screen_id(), so -1920 survives both
  // steps.
  const present::Screen screen = to_screen(monitor("x", {{-1920, 0}, {1920, 1080}}, {{-1920, 0}, {1920, 1080}}, 0, false, false));
  EXPECT_EQ(screen.position, (present::PhysicalPosition{-1920, 0}));
  EXPECT_EQ(present::screen_id(screen), "-1920,0");
}

class ScreensTest : public ::testing::Test {
 protected:
  ScreensTest() : harness_(AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})) {
    // The harness is started and given its monitors before the window is created. It is also
    // declared before window_, so it is destroyed after it.
    harness_.start();
    harness_.backend().set_monitors({kPanel, kExternal});
    window_ = *harness_.app().create_window({.label = "main"});
  }
  Harness harness_;
  framework::Window window_;
};

TEST_F(ScreensTest, ListsMonitorsInTheFrameworksOrder) {
  const auto listed = screens(window_);
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(present::screen_id(listed[0]), "0,0");
  EXPECT_EQ(present::screen_id(listed[1]), "1512,0");
  harness_.backend().set_monitors({});
  EXPECT_TRUE(screens(window_).empty());
}

TEST_F(ScreensTest, NativeScreensCarryNamesCornersAndTheBuiltInFlag) {
  const std::vector<present::NativeScreen> expected{{"eDP-1", 0, 0, true}, {"HDMI-1", 1512, 0, false}};
  EXPECT_EQ(native_screens(window_), expected);
  // From a worker the read is carried to the main thread.
  std::vector<present::NativeScreen> from_worker;
  std::atomic<bool> done = false;
  std::thread worker([&] {
    from_worker = native_screens(window_);
    done = true;
  });
  // The main thread has to keep pumping here, since the worker's call finishes through main-thread
  // work. Joining first would hold that work up.
  EXPECT_TRUE(harness_.run_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(from_worker, expected);
}

TEST_F(ScreensTest, PrimaryAndCurrentMonitors) {
  ASSERT_TRUE(primary_screen(window_));
  EXPECT_EQ(present::screen_id(*primary_screen(window_)), "1512,0");
  // 1600 lies between the external monitor's left edge at 1512 and its right edge at 1512 + 1920 =
  // 3432.
  ASSERT_TRUE(window_.set_position({1600, 100}));
  ASSERT_TRUE(current_screen(window_));
  EXPECT_EQ(present::screen_id(*current_screen(window_)), "1512,0");
  // With the external monitor gone, the panel ends at 1512, left of the window at 1600, and it has
  // no primary flag. Both lookups then give nothing and do not fall back to the panel.
  harness_.backend().set_monitors({kPanel});
  EXPECT_FALSE(primary_screen(window_)) << "no monitor is flagged primary";
  EXPECT_FALSE(current_screen(window_)) << "the window lies on no monitor";
}

}  // namespace
}  // namespace quillora::present_screens
