/*
 * Checks where a saved window frame goes when it is restored. holds_centre() decides whether a
 * frame lies on a screen by its centre point, and restored_frame() keeps the frame if some screen
 * holds it. Otherwise the frame moves to the work area of the fallback, or of the first screen,
 * and shrinks to fit.
 */
#include <gtest/gtest.h>

#include <limits>

#include "present/frame.h"
#include "unit/present/screen_fixture.h"

namespace quillora::present {
namespace {

using testing::screen;

// A 1440x900 primary at scale 2 with a 25-point menu bar, and a 1920x1080
// display to its right.
const Screen kPrimary = screen(0, 0, 2880, 1800, 2, {{0, 50}, {2880, 1750}});
// At scale 1 pixels and points agree, so this left edge at 1440 meets the primary's right edge at
// 2880 / 2 = 1440 points.
const Screen kRight = screen(1440, 0, 1920, 1080, 1, {{1440, 0}, {1920, 1040}});

TEST(HoldsCentre, LeftAndTopEdgesBelongToTheScreenRightAndBottomDoNot) {
  // Centre exactly on the boundary between the two screens.
  const Frame on_boundary{1340, 100, 200, 100};  // centre x 1440
  EXPECT_FALSE(holds_centre(kPrimary, on_boundary));
  EXPECT_TRUE(holds_centre(kRight, on_boundary));
  const Frame top_edge{100, -50, 100, 100};  // centre y 0
  EXPECT_TRUE(holds_centre(kPrimary, top_edge));
  const Frame below{100, 850, 100, 100};  // centre y 900
  EXPECT_FALSE(holds_centre(kPrimary, below));
}

struct RestoreCase {
  const char* name;
  Frame frame;
  std::vector<Screen> screens;
  std::optional<Screen> fallback;
  Frame expected;
};

class RestoredFrame : public ::testing::TestWithParam<RestoreCase> {};

TEST_P(RestoredFrame, Answers) {
  const auto& c = GetParam();
  EXPECT_EQ(restored_frame(c.frame, c.screens, c.fallback), c.expected);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// The frame 3000 wide goes to the primary's work area, whose corner is (0, 50 / 2 = 25) and whose
// width is 2880 / 2 = 1440. It becomes 1440 wide and keeps its height of 500, which already fits.
// A NaN width also ends as 1440, and the height of 200 beside it is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoredFrame,
    ::testing::Values(
        RestoreCase{"CentreOnAScreenIsKept", {1500, 10, 300, 200}, {kPrimary, kRight}, kPrimary, {1500, 10, 300, 200}},
        RestoreCase{"OffScreenGoesToTheFallbackWorkAreaShrunk",
                    {5000, 0, 3000, 500},
                    {kPrimary, kRight},
                    kPrimary,
                    {0, 25, 1440, 500}},
        RestoreCase{"WithoutFallbackTheFirstScreen", {5000, 0, 300, 2000}, {kRight, kPrimary}, std::nullopt,
                    {1440, 0, 300, 1040}},
        RestoreCase{"NothingToPlaceOnKeepsTheFrame", {5000, 0, 300, 200}, {}, std::nullopt, {5000, 0, 300, 200}},
        RestoreCase{"FallbackEvenWithoutScreens", {5000, 0, 300, 200}, {}, kRight, {1440, 0, 300, 200}},
        RestoreCase{"NotANumberGivesTheWorkArea", {5000, 0, kNan, 200}, {kPrimary}, std::nullopt, {0, 25, 1440, 200}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::present
