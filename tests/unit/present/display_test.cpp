/*
 * Checks the step from screens in physical pixels to display records in logical points. logical()
 * does the division, screen_id() builds an id from the logical corner, find() looks a screen up by
 * that id, and named() copies names and the built-in flag from a native list by comparing corners.
 * displays() then joins these values with the primary and current marks, and to_json() fixes the
 * written form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "present/display.h"
#include "unit/present/screen_fixture.h"

namespace quillora::present {
namespace {

using testing::screen;

struct LogicalCase {
  const char* name;
  double physical;
  double scale;
  double expected;
};

class Logical : public ::testing::TestWithParam<LogicalCase> {};

TEST_P(Logical, DividesByTheScaleAndRoundsHalvesAwayFromZero) {
  EXPECT_EQ(logical(GetParam().physical, GetParam().scale), GetParam().expected);
}

// Halves move away from zero: 3 / 2 = 1.5 gives 2 and -3 / 2 = -1.5 gives -2, while 1000 / 1.5 =
// 666.67 gives 667. A scale of zero, below zero or NaN divides by one, so 7 at scale -2 stays 7.
INSTANTIATE_TEST_SUITE_P(Table, Logical,
                         ::testing::Values(LogicalCase{"Retina", 3024, 2, 1512},
                                           LogicalCase{"ZeroScaleCountsAsOne", 3024, 0, 3024},
                                           LogicalCase{"NegativeScaleCountsAsOne", 7, -2, 7},
                                           LogicalCase{"NanScaleCountsAsOne", 7, std::numeric_limits<double>::quiet_NaN(), 7},
                                           LogicalCase{"HalfUp", 3, 2, 2},
                                           LogicalCase{"NegativeHalfAwayFromZero", -3, 2, -2},
                                           LogicalCase{"FractionalScale", 1000, 1.5, 667}),
                         [](const auto& info) { return info.param.name; });

TEST(ScreenId, RetinaDisplayIsNamedByItsLogicalCorner) {
  const Screen retina = screen(3024, 0, 3840, 2160, 2);
  EXPECT_EQ(screen_id(retina), "1512,0");
  EXPECT_EQ(screen_id(screen(-1920, 0, 1920, 1080, 1)), "-1920,0");
  EXPECT_EQ(screen_id(screen(3024, -600, 1, 1, 2)), "1512,-300");
  // A value that rounds to zero from below keeps its sign.
  EXPECT_EQ(screen_id(screen(-1, 0, 1, 1, 4)), "-0,0");
}

TEST(Find, ComparesIdsExactly) {
  const std::vector<Screen> screens{screen(0, 0, 2880, 1800, 2), screen(3024, 0, 3840, 2160, 2)};
  ASSERT_TRUE(find(screens, "1512,0"));
  EXPECT_EQ(find(screens, "1512,0")->position.x, 3024);
  // Ids are compared as text, so the same numbers written with a decimal point or a leading space
  // do not match.
  EXPECT_FALSE(find(screens, "1512.0,0"));
  EXPECT_FALSE(find(screens, " 1512,0"));
  EXPECT_FALSE(find({}, "0,0"));
}

TEST(Named, MatchesTheFirstNativeScreenWithinHalfAPoint) {
  std::vector<Screen> screens{screen(0, 0, 2880, 1800, 2), screen(3024, 0, 3840, 2160, 2),
                              screen(10000, 0, 100, 100, 1)};
  const std::vector<NativeScreen> natives{
      {"  Built-in Retina Display \t", 0.4, -0.4, true},
      {"   ", 1511.5, 0, false},       // exactly half a point away: no match
      {"Studio Display", 1512.4, 0.2, false},
      {"Second match", 1512, 0, true},  // later entries are not looked at
  };
  // The second screen has its logical corner at 3024 / 2 = 1512. It passes over 1511.5, which is
  // exactly 0.5 away, and takes 1512.4, which is 0.4 away, before the exact 1512 further down is
  // reached. The third screen, at 10000, matches nothing and keeps an absent name.
  const auto out = named(screens, natives);
  ASSERT_EQ(out.size(), 3U);
  EXPECT_EQ(out[0].name, std::optional<std::string>("Built-in Retina Display"));
  EXPECT_TRUE(out[0].internal);
  EXPECT_EQ(out[1].name, std::optional<std::string>("Studio Display"));
  EXPECT_FALSE(out[1].internal);
  EXPECT_EQ(out[2].name, std::nullopt);
  EXPECT_FALSE(out[2].internal);
}

TEST(Named, BlankNameBecomesEmptyNotAbsent) {
  // The corner matches, so the name is set, but trimming leaves no text. An absent name is kept
  // for a screen without a match.
  const auto out = named({screen(0, 0, 100, 100, 1)}, {{" \t ", 0, 0, false}});
  EXPECT_EQ(out[0].name, std::optional<std::string>(""));
}

TEST(Displays, BuildsTheRecordsWithLogicalValuesAndMarks) {
  // Physical work area and size are both halved by the scale: top 50 becomes 25 and height 2010
  // becomes 1005.
  Screen retina = screen(3024, 0, 3840, 2160, 2, PhysicalRect{{3024, 50}, {3840, 2010}});
  retina.name = "Studio";
  retina.internal = true;
  const Screen plain = screen(0, 0, 1920, 1080, 0);
  const auto out = displays({plain, retina}, plain, retina);
  ASSERT_EQ(out.size(), 2U);
  // Scale 0 counts as one, so the pixel figures come through unchanged, and the missing name is
  // written as empty text.
  EXPECT_EQ(out[0], (Display{"0,0", "", 0, 0, 1920, 1080, 0, 0, 1920, 1080, true, false, false}));
  EXPECT_EQ(out[1], (Display{"1512,0", "Studio", 1512, 0, 1920, 1080, 1512, 25, 1920, 1005, false, true, true}));
}

TEST(Displays, NoPrimaryOrCurrentMarksNothing) {
  const auto out = displays({screen(0, 0, 10, 10, 1), screen(10, 0, 10, 10, 1)}, std::nullopt, std::nullopt);
  for (const auto& display : out) {
    EXPECT_FALSE(display.primary);
    EXPECT_FALSE(display.current);
  }
}

TEST(Displays, JsonKeepsKeyOrderAndWritesWholeNumbersAsFloats) {
  const Display display{"1512,0", "Studio", 1512, 0, 1920, 1080, 1512, 25, 1920, 1005, false, true, true};
  EXPECT_EQ(to_json(display).dump(),
            R"({"id":"1512,0","name":"Studio","left":1512.0,"top":0.0,"width":1920.0,"height":1080.0,)"
            R"("availLeft":1512.0,"availTop":25.0,"availWidth":1920.0,"availHeight":1005.0,)"
            R"("primary":false,"internal":true,"current":true})");
}

}  // namespace
}  // namespace quillora::present
