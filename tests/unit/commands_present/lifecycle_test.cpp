/*
 * Follows a presentation from the present call to its end, with windows and monitors played by the
 * headless backend. present may move the window to an audience display in fullscreen, open a
 * console window, or both, and it keeps a record of what has to be undone. Ending takes the record
 * away, closes the console and puts the window back, whether the page asked, the user left
 * fullscreen or a window was closed. Calls for one window take turns on a lock, and what the
 * window looked like before the first call must survive later ones. The tests settle the window
 * before they read its state, because changes arrive as events.
 */
#include <gtest/gtest.h>

#include "app/host_events.h"
#include "commands_present/native.h"
#include "present_app.h"

namespace quillora::commands_present::testing {
namespace {

using present::Frame;
using present::session::Restore;

// Going through object_t yields an object for any number of pairs. With a bare brace list the json
// type has to guess between an object and an array.
nlohmann::json args(std::initializer_list<std::pair<const std::string, nlohmann::json>> members) {
  return nlohmann::json(nlohmann::json::object_t(members));
}

const nlohmann::ordered_json kNull = nullptr;

class Lifecycle : public PresentApp {
 protected:
  // The limit is how long present waits for fullscreen to be reported. A derived fixture can pass
  // a shorter one when the report will never come.
  explicit Lifecycle(std::chrono::milliseconds fullscreen_limit = kReportedInTime)
      : PresentApp(fullscreen_limit), main_(open("main")) {}

  Frame frame(const std::string& label) const {
    auto s = state(label);
    return Frame{s.position.x, s.position.y, s.size.width, s.size.height};
  }

  // Settles after the answer, so that a test reads the window once its changes have come in.
  IpcAnswer present(nlohmann::json arguments, const std::string& label = "main") {
    IpcAnswer answer = call(label, "present", std::move(arguments));
    settle(label);
    return answer;
  }

  IpcAnswer end(const std::string& label = "main") {
    IpcAnswer answer = call(label, "end_presenting");
    settle(label);
    return answer;
  }

  Window main_;
};

// With neither an audience nor a url there is nothing to undo later, so no record may be left
// behind.
TEST_F(Lifecycle, WithoutArgumentsOnlyWatches) {
  EXPECT_EQ(present({}), (IpcAnswer{true, kNull}));
  EXPECT_EQ(native::phase_of(main_), native::Phase::Windowed);
  EXPECT_FALSE(record("main"));
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
  EXPECT_FALSE(app().window("presenter-main"));
}

TEST_F(Lifecycle, UrlOnlyOpensTheConsoleAndEndingDestroysIt) {
  EXPECT_EQ(present(args({{"url", kConsolePage}})), (IpcAnswer{true, kNull}));
  auto console = state("presenter-main");
  EXPECT_EQ(console.config.url, kConsolePage);
  EXPECT_EQ(console.config.title, "Quillora");
  EXPECT_EQ(console.config.inner_size, (framework::Size{1280, 800}));
  EXPECT_EQ(console.config.min_inner_size, (framework::Size{720, 480}));
  EXPECT_TRUE(console.visible);
  EXPECT_TRUE(console.focused) << "without a presenter display the console gets the focus";
  ASSERT_TRUE(record("main"));
  EXPECT_EQ(record("main")->console, std::optional<std::string>("presenter-main"));
  // The window itself was not moved, so there is no saved place, and ending must leave its frame
  // alone.
  EXPECT_FALSE(record("main")->restore);
  EXPECT_FALSE(state("main").fullscreen);
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));

  // A second call navigates the console it already has.
  EXPECT_EQ(present(args({{"url", std::string(kConsolePage) + "?again"}})), (IpcAnswer{true, kNull}));
  EXPECT_EQ(state("presenter-main").navigations.back(), std::string(kConsolePage) + "?again");

  EXPECT_EQ(end(), (IpcAnswer{true, kNull}));
  EXPECT_FALSE(app().window("presenter-main"));
  EXPECT_FALSE(record("main"));
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
}

// The monitors default to all three displays; a row overrides them only when the error depends on
// them.
struct RefusedCase {
  const char* name;
  WindowUrl page;
  nlohmann::json arguments;
  std::string error;
  std::vector<Monitor> monitors{kPrimary, kBig, kSide};
};

class PresentRefused : public PresentApp, public ::testing::WithParamInterface<RefusedCase> {};

// At 5000,5000 the window is beyond the last display, which ends at x 4640. The unchanged position
// at the end shows that the refusal came before any move.
TEST_P(PresentRefused, AnswersTheErrorAndOpensNoConsole) {
  const auto& c = GetParam();
  harness_.backend().set_monitors(c.monitors);
  Window window = open("main", c.page, {5000, 5000});
  IpcAnswer answer = call("main", "present", c.arguments);
  settle("main");
  EXPECT_EQ(answer, (IpcAnswer{false, nlohmann::ordered_json(c.error)}));
  EXPECT_FALSE(app().window("presenter-main"));
  EXPECT_FALSE(state("main").fullscreen);
  EXPECT_EQ(state("main").position, (framework::Position{5000, 5000}));
}

// UnknownAudience also passes a usable console page, and still no console may open: the audience
// has to be checked first.
INSTANTIATE_TEST_SUITE_P(
    Table, PresentRefused,
    ::testing::Values(
        RefusedCase{"EmbeddedPage", WindowUrl::embedded("index.html"), {{"url", kConsolePage}}, "presenter-page-invalid"},
        RefusedCase{"OtherOrigin", WindowUrl::external(kDeckPage), {{"url", "http://127.0.0.1:4200/presenter"}},
                    "presenter-page-invalid"},
        RefusedCase{"NotAUrl", WindowUrl::external(kDeckPage), {{"url", "presenter.html"}}, "presenter-page-invalid"},
        RefusedCase{"UnknownAudience", WindowUrl::external(kDeckPage), {{"audience", "1512.0,0"}, {"url", kConsolePage}},
                    "audience-display-gone"},
        // The window lies on no display and none is the primary one.
        RefusedCase{"CurrentWithoutAnyDisplay", WindowUrl::external(kDeckPage), {{"audience", "current"}},
                    "audience-display-gone", {kBig, kSide}}),
    [](const auto& info) { return info.param.name; });

// The window is 800 by 600 at 100,100, so its centre 500,400 lies on display "0,0". That id, the
// frame and the flag for not being fullscreen are what the record saves.
TEST_F(Lifecycle, AudienceGoesFullscreenThereAndEndingRestoresTheWindow) {
  EXPECT_EQ(present(args({{"audience", "1440,0"}})), (IpcAnswer{true, kNull}));
  EXPECT_TRUE(state("main").fullscreen);
  EXPECT_EQ(frame("main"), (Frame{1440, 0, 1920, 1040})) << "moved onto the audience work area";
  EXPECT_EQ(state("main").fullscreen_area,
            (framework::Rect{framework::Position{1440, 0}, framework::Size{1920, 1040}}))
      << "fullscreen asked for on that display, in the same request";
  ASSERT_TRUE(record("main"));
  EXPECT_TRUE(record("main")->settled);
  EXPECT_EQ(record("main")->restore, (Restore{"0,0", Frame{100, 100, 800, 600}, false}));

  EXPECT_EQ(end(), (IpcAnswer{true, kNull}));
  EXPECT_FALSE(state("main").fullscreen);
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
  EXPECT_TRUE(state("main").visible);
  EXPECT_TRUE(state("main").focused);
  EXPECT_FALSE(record("main"));
  EXPECT_FALSE(has_eval("main", app::host_events::kPresentStop)) << "the page asked; it needs no event";
}

// From 3400,50 the centre is at 3800,350, inside the third display, which spans 3360 to 4640.
TEST_F(Lifecycle, CurrentMeansTheDisplayThatHoldsTheWindow) {
  ASSERT_TRUE(main_.set_position({3400, 50}));
  EXPECT_EQ(present(args({{"audience", "current"}})), (IpcAnswer{true, kNull}));
  EXPECT_EQ(frame("main"), (Frame{3360, 0, 1280, 1000}));
  EXPECT_EQ(record("main")->restore->screen, std::optional<std::string>("3360,0"));
}

// No display holds a window at 9000,9000, so the primary's work area is used, which starts at y
// 25. The saved screen stays empty, since the fallback is not where the window came from.
TEST_F(Lifecycle, CurrentFallsBackToThePrimaryDisplay) {
  ASSERT_TRUE(main_.set_position({9000, 9000}));
  EXPECT_EQ(present(args({{"audience", "current"}})), (IpcAnswer{true, kNull}));
  EXPECT_EQ(frame("main"), (Frame{0, 25, 1440, 875}));
  EXPECT_EQ(record("main")->restore->screen, std::nullopt) << "no display held the window";
}

TEST_F(Lifecycle, WindowThatWasFullscreenComesBackFullscreen) {
  ASSERT_TRUE(main_.set_fullscreen(true));
  ASSERT_TRUE(wait([] { return true; }));
  EXPECT_EQ(present(args({{"audience", "1440,0"}})), (IpcAnswer{true, kNull}));
  // The saved frame is the windowed one and not the fullscreen area; the flag alone says that
  // fullscreen has to come back.
  EXPECT_EQ(record("main")->restore, (Restore{"0,0", Frame{100, 100, 800, 600}, true}));

  EXPECT_EQ(end(), (IpcAnswer{true, kNull}));
  EXPECT_TRUE(state("main").fullscreen);
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600})) << "its windowed frame under the fullscreen";
}

// Fullscreen was reached, so the record is settled, and leaving fullscreen now counts as the user
// ending the presentation. The console has to go as well.
TEST_F(Lifecycle, LeavingFullscreenEndsASettledPresentation) {
  ASSERT_EQ(present(args({{"audience", "1440,0"}, {"url", kConsolePage}})), (IpcAnswer{true, kNull}));
  ASSERT_TRUE(record("main")->settled);
  user_leaves_fullscreen("main");
  EXPECT_TRUE(wait([&] { return !record("main"); }));
  settle("main");
  EXPECT_TRUE(has_eval("main", app::host_events::kFullscreenLeft));
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
  EXPECT_FALSE(app().window("presenter-main"));
}

// A window manager that turns fullscreen down: only the limit ends the wait.
class RefusedFullscreen : public Lifecycle {
 protected:
  // present waits out the whole limit in this case, so a short one keeps the test quick.
  RefusedFullscreen() : Lifecycle(400ms) { refuse_fullscreen_ = true; }
};

TEST_F(RefusedFullscreen, UnsettledPresentationSurvivesLeavingFullscreen) {
  EXPECT_EQ(present(args({{"audience", "1440,0"}})), (IpcAnswer{true, kNull})) << "a late fullscreen is no error";
  ASSERT_TRUE(record("main"));
  EXPECT_FALSE(record("main")->settled);
  // A resize outside fullscreen looks just like the user leaving it. As fullscreen was never
  // reached, the record is not settled and the event must not end the presentation.
  harness_.fire_window_event("main", framework::Resized{{1920, 1040}});
  harness_.pump();
  EXPECT_FALSE(has_eval("main", app::host_events::kFullscreenLeft));
  EXPECT_TRUE(record("main"));
}

// The first close request only ends the presentation, and the window stays open. The page did not
// ask for this, so it is told through the stop event. With the record gone, the next request goes
// through.
TEST_F(Lifecycle, CloseRequestOfAPresentingWindowIsRefusedOnce) {
  ASSERT_EQ(present(args({{"audience", "1440,0"}})), (IpcAnswer{true, kNull}));
  EXPECT_FALSE(harness_.fire_close("main"));
  EXPECT_TRUE(wait([&] { return !record("main"); }));
  settle("main");
  EXPECT_TRUE(has_eval("main", app::host_events::kPresentStop));
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
  EXPECT_FALSE(state("main").fullscreen);
  EXPECT_TRUE(harness_.fire_close("main")) << "the presentation is over";
}

// Unlike the presenting window, the console may close at once. The presentation of its owner ends
// afterwards, which is why the test waits for the record to disappear.
TEST_F(Lifecycle, ClosingTheConsoleEndsItsOwnersPresentation) {
  ASSERT_EQ(present(args({{"audience", "1440,0"}, {"url", kConsolePage}})), (IpcAnswer{true, kNull}));
  EXPECT_TRUE(harness_.fire_close("presenter-main"));
  EXPECT_TRUE(wait([&] { return !record("main"); }));
  settle("main");
  EXPECT_TRUE(has_eval("main", app::host_events::kPresentStop));
  EXPECT_FALSE(state("main").fullscreen);
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
}

TEST_F(Lifecycle, StopForAMissingWindowDoesNothing) {
  lifecycle::stop(app(), "document-9");
  harness_.pump();
  // The stop must not fall back to another window, so main's page hears nothing.
  EXPECT_TRUE(harness_.backend().evals("main").empty());
}

// Both calls are started before either has answered. If the second saved the window anew, it would
// record the fullscreen window on the first call's display, and ending could not bring back
// 100,100.
TEST_F(Lifecycle, TwoQuickCallsRunInTurnAndKeepTheFirstSavedState) {
  PendingCall first = start_call("main", "present", args({{"audience", "1440,0"}}));
  PendingCall second = start_call("main", "present", args({{"audience", "3360,0"}}));
  ASSERT_TRUE(wait([&] { return first.settled() && second.settled(); }));
  settle("main");
  EXPECT_EQ(first.answer(), (IpcAnswer{true, kNull}));
  EXPECT_EQ(second.answer(), (IpcAnswer{true, kNull}));
  EXPECT_EQ(record("main")->restore, (Restore{"0,0", Frame{100, 100, 800, 600}, false}));
  EXPECT_TRUE(state("main").fullscreen);

  EXPECT_EQ(end(), (IpcAnswer{true, kNull}));
  EXPECT_EQ(frame("main"), (Frame{100, 100, 800, 600}));
}

TEST_F(Lifecycle, CallsOnOneWindowWaitTheirTurnWithoutAThreadAndOtherWindowsGoOn) {
  open("document-2", WindowUrl::external(kDeckPage), {2000, 100});
  // Someone else holds main's lock: both calls queue behind it.
  base::AsyncLock::Guard holder;
  // The lock is free, so the callback runs at once and holder has the guard on the next line.
  // Moving the guard out keeps the lock held after the callback returns.
  lifecycle::present_lock(desktop(), "main")->lock([&](base::AsyncLock::Guard guard) { holder = std::move(guard); });
  ASSERT_TRUE(holder.holds());
  PendingCall first = start_call("main", "present", args({{"audience", "1440,0"}}));
  PendingCall second = start_call("main", "present", args({{"audience", "3360,0"}}));

  // Another window is not held up: its presentation starts and ends.
  EXPECT_EQ(present(args({{"audience", "1440,0"}}), "document-2"), (IpcAnswer{true, kNull}));
  EXPECT_EQ(end("document-2"), (IpcAnswer{true, kNull}));
  // Main's calls are still queued on its lock; nothing of them has run.
  EXPECT_FALSE(first.settled());
  EXPECT_FALSE(second.settled());
  EXPECT_FALSE(record("main").has_value());

  // Until this release neither call could have run, so the record and both answers have to come
  // after it.
  holder.release();
  ASSERT_TRUE(wait([&] { return first.settled() && second.settled(); }));
  settle("main");
  EXPECT_EQ(first.answer(), (IpcAnswer{true, kNull}));
  EXPECT_EQ(second.answer(), (IpcAnswer{true, kNull}));
  // They ran one after the other, in the order they reached the lock: the
  // later one kept the state saved before the earlier one went fullscreen,
  // and the window ends fullscreen on the later one's display.
  EXPECT_EQ(record("main")->restore, (Restore{"0,0", Frame{100, 100, 800, 600}, false}));
  EXPECT_TRUE(state("main").fullscreen);
  EXPECT_TRUE(frame("main").x == 1440 || frame("main").x == 3360) << frame("main").x;
}

// The console fills the work area of the third display, 1280 by 1000, instead of its usual 1280 by
// 800. It also has the focus at the end, although the audience window went fullscreen in the same
// call.
TEST_F(Lifecycle, PresenterDisplayGetsTheConsoleAfterTheAudienceIsFullscreen) {
  EXPECT_EQ(present(args({{"audience", "1440,0"}, {"presenter", "3360,0"}, {"url", kConsolePage}})),
            (IpcAnswer{true, kNull}));
  auto console = state("presenter-main");
  EXPECT_EQ(console.position, (framework::Position{3360, 0}));
  EXPECT_EQ(console.size, (framework::Size{1280, 1000}));
  EXPECT_TRUE(console.focused);
}

// An unknown presenter display is no error, unlike an unknown audience: the console opens at its
// usual size.
TEST_F(Lifecycle, PresenterDisplayUnknownLeavesTheConsoleWhereItOpened) {
  EXPECT_EQ(present(args({{"presenter", "99,0"}, {"url", kConsolePage}})), (IpcAnswer{true, kNull}));
  EXPECT_EQ(state("presenter-main").size, (framework::Size{1280, 800}));
  EXPECT_TRUE(state("presenter-main").focused);
}

// One change of displays during a presentation: left_over is what remains when it ends, and
// expected is the frame the window must then get.
struct GoneCase {
  const char* name;
  framework::Position at;  // where the window was before presenting
  std::vector<Monitor> left_over;
  Frame expected;
};

class RestoreAfterDisplaysChange : public PresentApp, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(RestoreAfterDisplaysChange, PutsTheWindowBack) {
  const auto& c = GetParam();
  open("main", WindowUrl::external(kDeckPage), c.at, {1500, 1000});
  ASSERT_EQ(call("main", "present", {{"audience", "1440,0"}}), (IpcAnswer{true, kNull}));
  settle("main");
  // The displays change between present and end_presenting, so the saved place is judged by those
  // there at the end.
  harness_.backend().set_monitors(c.left_over);
  ASSERT_EQ(call("main", "end_presenting"), (IpcAnswer{true, kNull}));
  settle("main");
  auto s = state("main");
  EXPECT_EQ((Frame{s.position.x, s.position.y, s.size.width, s.size.height}), c.expected);
}

// The window is 1500 by 1000. From 3000,10 its centre is at 3750,510, on the third display
// although its left edge is on the second. From 3400,10 the centre x is 4150, past the 3360 where
// the two remaining displays end, so the primary takes over and cuts the size to 1440 by 875. In
// the last row the second display reaches to 4640 and holds 3750, so nothing moves.
INSTANTIATE_TEST_SUITE_P(
    Table, RestoreAfterDisplaysChange,
    ::testing::Values(
        // The saved display (3360,0) is still there: the saved frame exactly.
        GoneCase{"DisplayKept", {3000, 10}, {kPrimary, kBig, kSide}, {3000, 10, 1500, 1000}},
        // Gone, and nothing holds the centre: the primary's work area, shrunk.
        GoneCase{"DisplayGoneToPrimary", {3400, 10}, {kPrimary, kBig}, {0, 25, 1440, 875}},
        // Gone, but the centre lies on another display: unchanged.
        GoneCase{"DisplayGoneCentreElsewhere",
                 {3000, 10},
                 {kPrimary, Monitor{"HDMI-1", {{1440, 0}, {3200, 1080}}, {{1440, 0}, {3200, 1040}}, 1, false, false}},
                 {3000, 10, 1500, 1000}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::commands_present::testing
