/*
 * Checks two decisions that work on plain values, without a real window. plan() takes a measured
 * window and returns the frames that must move; decide() takes a mouse button, a press and two
 * window labels, and returns whether to swallow the event, its target and its command. The
 * titlebar tests start from aligned(), which needs no change, and disturb it to see the reaction;
 * an empty Plan moves nothing. The navigation tests are rows of one table.
 */
#include <gtest/gtest.h>

#include "shell/native_navigation.h"
#include "shell/native_titlebar.h"

namespace quillora {
namespace {

using shell::native_titlebar::Measured;
using shell::native_titlebar::Plan;
using shell::native_titlebar::Point;
using shell::native_titlebar::Rect;

// A 600-point window whose container and buttons already sit where they
// belong: close at x 14, the three 20 apart, centres 21.5 below the top.
Measured aligned(double height = 600) {
  Measured m;
  m.window_height = height;
  m.container = Rect{0, height - 44, 800, 44};
  // y grows upwards from the bottom edge. For a height of 600 the centre lies at 578.5, and half
  // the 14-point button below that gives an origin of 571.5.
  for (int i = 0; i < 3; ++i) m.buttons[i] = Rect{14.0 + 20 * i, height - 21.5 - 7, 14, 14};
  return m;
}

TEST(NativeTitlebar, AlignedWindowChangesNothing) { EXPECT_EQ(shell::native_titlebar::plan(aligned()), Plan{}); }

TEST(NativeTitlebar, FullscreenAndLowWindowsAreLeftAlone) {
  Measured fullscreen = aligned();
  fullscreen.fullscreen = true;
  // Put out of place on purpose, so that an empty plan shows the window was skipped and not that
  // it was already aligned.
  fullscreen.buttons[0]->x = 30;
  EXPECT_EQ(shell::native_titlebar::plan(fullscreen), Plan{});

  Measured low = aligned(43.5);
  low.buttons[0]->x = 30;
  EXPECT_EQ(shell::native_titlebar::plan(low), Plan{});

  // The limit is inclusive: at 44 points the container just fits, with its origin at 0, and the
  // button is corrected, while 43.5 above is too low.
  Measured exact = aligned(44);
  exact.buttons[0]->x = 30;
  EXPECT_TRUE(shell::native_titlebar::plan(exact).button_origins[0].has_value());
}

TEST(NativeTitlebar, MissingCloseButtonOrContainerStops) {
  Measured no_close = aligned();
  no_close.buttons[0].reset();
  no_close.buttons[1]->x = 99;
  EXPECT_EQ(shell::native_titlebar::plan(no_close), Plan{});
  Measured no_container = aligned();
  no_container.container.reset();
  no_container.buttons[0]->x = 99;
  EXPECT_EQ(shell::native_titlebar::plan(no_container), Plan{});
}

TEST(NativeTitlebar, AfterResizeContainerIsPinnedAndButtonsFollowTheTop) {
  // The window grew by 100 points; everything kept its old place.
  Measured grown = aligned(600);
  grown.window_height = 700;
  // The container goes from 556 to 700 - 44 = 656. The buttons ride along by the same 100, from
  // 571.5 to 671.5, which is 700 - 21.5 - 7, so the plan must count that shift before it judges
  // them.
  Plan p = shell::native_titlebar::plan(grown);
  ASSERT_TRUE(p.container.has_value());
  EXPECT_EQ(*p.container, (Rect{0, 656, 800, 44}));
  // Moving the container moved the buttons with it: they are already in place.
  for (const auto& origin : p.button_origins) EXPECT_FALSE(origin.has_value());
}

TEST(NativeTitlebar, ButtonsKeepTheirSpacing) {
  Measured shifted = aligned();
  for (int i = 0; i < 3; ++i) {
    shifted.buttons[i]->x += 6;
    shifted.buttons[i]->y -= 3;
  }
  Plan p = shell::native_titlebar::plan(shifted);
  EXPECT_FALSE(p.container.has_value());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(p.button_origins[i].has_value());
    EXPECT_EQ(*p.button_origins[i], (Point{14.0 + 20 * i, 600 - 21.5 - 7}));
  }
}

TEST(NativeTitlebar, OffsetsBelowToleranceAreNotMoved) {
  Measured nearly = aligned();
  // An offset of 0.009 is ignored; the further 0.002 below brings it to 0.011, which is corrected.
  nearly.buttons[1]->y += 0.009;
  EXPECT_EQ(shell::native_titlebar::plan(nearly), Plan{});
  nearly.buttons[1]->y += 0.002;
  EXPECT_TRUE(shell::native_titlebar::plan(nearly).button_origins[1].has_value());
}

using shell::native_navigation::MouseButton;
using shell::native_navigation::Press;

struct NavigationCase {
  // Becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  MouseButton button;
  Press press;
  std::optional<std::string_view> under_event;
  std::optional<std::string_view> focused;
  bool swallow;
  std::optional<std::string> target;
  std::string_view command;
};

class NativeNavigation : public ::testing::TestWithParam<NavigationCase> {};

TEST_P(NativeNavigation, Decides) {
  const auto& c = GetParam();
  auto d = shell::native_navigation::decide(c.button, c.press, c.under_event, c.focused);
  EXPECT_EQ(d.swallow, c.swallow);
  EXPECT_EQ(d.target, c.target);
  EXPECT_EQ(d.command, c.command);
}

// The window under the event is preferred to the focused one, except that "presenter-main" is
// never a target: the press goes to the focused window, or nowhere if that is the console too. A
// release of Back is swallowed but has no target. The command is filled in even then, so a caller
// must look at the target before sending it.
INSTANTIATE_TEST_SUITE_P(
    Table, NativeNavigation,
    ::testing::Values(
        NavigationCase{"OtherButtonPasses", MouseButton::Other, Press::Down, "main", "main", false, {}, ""},
        NavigationCase{"BackOverDocument", MouseButton::Back, Press::Down, "document-1", "main", true, "document-1",
                       "navigate-back"},
        NavigationCase{"ReleaseIsSwallowedSilently", MouseButton::Back, Press::Up, "document-1", "main", true, {},
                       "navigate-back"},
        NavigationCase{"ForwardInConsoleGoesToFocused", MouseButton::Forward, Press::Down, "presenter-main", "main",
                       true, "main", "navigate-forward"},
        NavigationCase{"ConsoleFocusedGoesNowhere", MouseButton::Forward, Press::Down, "presenter-main",
                       "presenter-main", true, {}, "navigate-forward"},
        NavigationCase{"NoWindowUsesFocused", MouseButton::Back, Press::Down, {}, "document-2", true, "document-2",
                       "navigate-back"},
        NavigationCase{"NothingFocused", MouseButton::Back, Press::Down, {}, {}, true, {}, "navigate-back"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora
