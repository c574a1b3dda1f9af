/*
 * Plays timed events into a Watchdog and checks which freezes and recoveries come out. Times are
 * passed in as arguments, so hours of sleep or a changed wall clock cost no waiting. Most
 * behaviour sits in a table of scenarios: small builders make the steps, join puts them in order,
 * and one parameterised test replays them on a fresh Watchdog. Two further tests look at what the
 * table leaves out, namely the breadcrumbs a freeze carries and which window labels get a watch at
 * all.
 */
#include "diagnostics/watchdog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillora::diagnostics::watchdog {
namespace {

using std::chrono::milliseconds;
using record::BreadcrumbEvent;
using record::PageCrumb;
using record::WindowKind;

// One step of a scenario, at a time in milliseconds from the start.
struct Step {
  // Each kind of step stands for one Watchdog call, chosen in the switch of the scenario test.
  enum class Op { Beat, Tick, Focus, Leave, Gone } op;
  std::int64_t at_ms = 0;
  // Not used by a Tick, which checks the watchdog as a whole rather than one window.
  std::string label = "main";
  // The page's active state for a Beat, the focus state for a Focus; the other steps ignore it.
  bool flag = true;
  // How far the wall clock has run ahead of the monotonic one (ticks).
  std::int64_t wall_skew_ms = 0;
  // Tick: the stall of the one freeze it raises (none: no alarm).
  // Beat: the blocked time of the recovery it reports (none: no recovery).
  std::optional<std::uint64_t> expect_ms;
};

// The recovered time runs from the last beat before the freeze, not from the alarm: with beats at
// 0 and 20100 and the alarm at 3000, it is 20100.
Step beat(std::int64_t at, bool active = true, std::string label = "main",
          std::optional<std::uint64_t> recovered = std::nullopt) {
  return {Step::Op::Beat, at, std::move(label), active, 0, recovered};
}
// The skew is absolute, not added up from step to step, so once a scenario has moved the wall
// clock its later ticks must repeat the same value. Dropping back to 0 would look like a second
// clock change.
Step tick(std::int64_t at, std::optional<std::uint64_t> freeze = std::nullopt, std::int64_t skew = 0) {
  return {Step::Op::Tick, at, "", true, skew, freeze};
}
Step focus(std::int64_t at, bool focused, std::string label = "main") {
  return {Step::Op::Focus, at, std::move(label), focused, 0, std::nullopt};
}
// A page leaving does not end a freeze: after an alarm at 3000 and a leave at 3200, the new page's
// beat at 8000 still reports 8000 ms blocked.
Step leave(std::int64_t at, std::string label = "main") { return {Step::Op::Leave, at, std::move(label), true, 0, std::nullopt}; }
// Unlike a leave, this drops the watch with its open freeze, so a later beat under the same label
// reports no recovery.
Step gone(std::int64_t at, std::string label = "main") { return {Step::Op::Gone, at, std::move(label), true, 0, std::nullopt}; }

// Quiet ticks every 500 ms from `from` to `to` inclusive.
std::vector<Step> quiet_ticks(std::int64_t from, std::int64_t to, std::int64_t skew = 0) {
  std::vector<Step> steps;
  // The end is reached only if the span is a multiple of 500: from 250 to 3000 the last tick is at
  // 2750, which is why that scenario goes on at 3250.
  for (std::int64_t at = from; at <= to; at += 500) steps.push_back(tick(at, std::nullopt, skew));
  return steps;
}

// Steps are replayed in the order given here and are not sorted by time, so the parts must already
// be in time order.
std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct Scenario {
  std::string name;
  std::vector<Step> steps;
};

// Both origins lie far from the clocks' epochs, so even a wall clock set back by an hour stays
// well above zero.
const Instant kStart = Instant{} + std::chrono::hours(1000);
const WallTime kWallStart = WallTime{} + std::chrono::hours(500000);

class WatchdogScenarioTest : public testing::TestWithParam<Scenario> {};

// Stops at the first step whose outcome is missing or unexpected, since the later steps build on
// the state it leaves.
TEST_P(WatchdogScenarioTest, RaisesExactlyTheExpectedAlarms) {
  Watchdog dog;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    const Instant now = kStart + milliseconds(step.at_ms);
    SCOPED_TRACE(testing::Message() << "step " << i << " at " << step.at_ms << " ms");
    switch (step.op) {
      case Step::Op::Beat: {
        const auto recovered = dog.beat(step.label, now, step.flag, {});
        ASSERT_EQ(recovered.has_value(), step.expect_ms.has_value());
        if (recovered) {
          EXPECT_EQ(recovered->blocked_ms, *step.expect_ms);
        }
        break;
      }
      case Step::Op::Tick: {
        // Both clocks advance together while the skew stays the same. When it goes from 0 to 2001
        // between ticks at 500 and 1000, the monotonic gap is 500 ms but the wall gap is 2501 ms,
        // and a grace period starts.
        const WallTime wall = kWallStart + milliseconds(step.at_ms + step.wall_skew_ms);
        const auto alarms = dog.tick(now, wall);
        // A step without an expected time asserts silence, so the quiet ticks also prove that no
        // alarm comes early or twice.
        ASSERT_EQ(alarms.size(), step.expect_ms ? 1U : 0U);
        if (step.expect_ms) {
          EXPECT_EQ(alarms[0].stall_ms, *step.expect_ms);
        }
        break;
      }
      case Step::Op::Focus: dog.focus_changed(step.label, step.flag); break;
      case Step::Op::Leave: dog.page_left(step.label); break;
      case Step::Op::Gone: dog.forget(step.label); break;
    }
  }
}

// A stall counts from the later of the last beat and the tick that began watching. With a beat at
// 2450 and watching resumed at 2500, the alarm at 5500 reads 3000, not 3050. A tick gap above 2000
// ms gives ten seconds of grace, and watching resumes at the first tick after it: waking at
// 3602000 gives grace until 3612000, so the alarm comes at 3615000. In the 2001 ms gap case grace
// lasts until 12001, so the tick at 12000 is still quiet.
INSTANTIATE_TEST_SUITE_P(
    Table, WatchdogScenarioTest,
    testing::Values(
        // Watching starts at the tick at 0, together with the beat.
        Scenario{"FreezeAtThreeSecondsNotAt2999",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(2999), tick(3000, 3000), tick(3400)}})},
        // The stall counts from the first tick that expected a beat.
        Scenario{"StallCountsFromTheStartOfWatching",
                 join({{focus(0, true), beat(0)}, quiet_ticks(250, 3000), {tick(3250, 3000)}})},
        Scenario{"ABeatRestartsTheStall",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {beat(2600)},
                       quiet_ticks(3000, 5500),
                       {tick(5600, 3000)}})},
        // Between an inactive and an active beat no tick ran: watching starts
        // again at the next tick, not at the active beat.
        Scenario{"AnInactiveBeatRestartsTheExpectation",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2000),
                       {beat(2400, false), beat(2450)},
                       quiet_ticks(2500, 5000),
                       {tick(5500, 3000)}})},
        Scenario{"UnfocusedWindowNeverFreezes", join({{beat(0)}, quiet_ticks(0, 10000)})},
        Scenario{"InactivePageNeverFreezes", join({{focus(0, true), beat(0, false)}, quiet_ticks(0, 10000)})},
        Scenario{"FocusWithoutABeatNeverFreezes", join({{focus(0, true)}, quiet_ticks(0, 10000)})},
        Scenario{"LosingFocusRestartsTheExpectation",
                 join({{focus(0, true), beat(0)},
                       quiet_ticks(0, 2500),
                       {focus(2600, false)},
                       quiet_ticks(3000, 6000),
                       {focus(6100, true)},
                       quiet_ticks(6500, 9000),
                       {tick(9500, 3000)}})},
        Scenario{"OneFreezePerBlackoutThenRecovery",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(3000, 3000)},
                       quiet_ticks(3500, 20000),
                       {beat(20100, true, "main", 20100), beat(20200)}})},
        Scenario{"AnyBeatEndsAFreezeEvenAnInactiveOne",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(3000, 3000), focus(3100, false), beat(4000, false, "main", 4000)}})},
        Scenario{"SleepOfAnHourGivesTenSecondsOfGrace",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2000),
                       quiet_ticks(3'602'000, 3'611'500),
                       // The first tick after the grace starts watching afresh.
                       quiet_ticks(3'612'000, 3'614'500),
                       {tick(3'615'000, 3000)}})},
        Scenario{"TickGapOfExactlyTwoSecondsIsNoStall",
                 join({{focus(0, true), beat(0), tick(0), tick(2000), tick(3000, 3000)}})},
        Scenario{"TickGapJustOverTwoSecondsIsAStall",
                 join({{focus(0, true), beat(0), tick(0), tick(2001)}, quiet_ticks(2500, 12000)})},
        Scenario{"WallClockSetForwardStartsAGracePeriod",
                 join({{focus(0, true), beat(0), tick(0), tick(500), tick(1000, std::nullopt, 2001)},
                       quiet_ticks(1500, 10500, 2001),
                       quiet_ticks(11000, 13500, 2001),
                       {tick(14000, 3000, 2001)}})},
        Scenario{"WallClockSetBackGivesNoGrace",
                 join({{focus(0, true), beat(0), tick(0), tick(500, std::nullopt, -3'600'000)},
                       quiet_ticks(1000, 2500, -3'600'000),
                       {tick(3000, 3000, -3'600'000)}})},
        Scenario{"FreezeSpanningAReloadIsAnsweredByTheNewPage",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(3000, 3000), leave(3200)},
                       quiet_ticks(3500, 7500),
                       {beat(8000, true, "main", 8000)}})},
        Scenario{"PresenterConsolesAreNotWatched",
                 join({{focus(0, true, "presenter-main"), beat(0, true, "presenter-main")}, quiet_ticks(0, 10000)})},
        Scenario{"DocumentWindowsAreWatched",
                 join({{focus(0, true, "document-7"), beat(0, true, "document-7"), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(3000, 3000), beat(3100, true, "document-7", 3100), beat(3200, true, "document-7")}})},
        Scenario{"AForgottenWindowIsNeverAnswered",
                 join({{focus(0, true), beat(0), tick(0)},
                       quiet_ticks(500, 2500),
                       {tick(3000, 3000), gone(3100), beat(3200)}})}),
    [](const testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(Watchdog, FreezeCarriesTheRingOldestFirstWithAgesAtTheFreeze) {
  Watchdog dog;
  dog.focus_changed("document-1", true);
  std::vector<PageCrumb> crumbs;
  for (std::uint32_t i = 0; i < 150; ++i) {
    // Ages run from 150 down to 1 ms, oldest first. Events alternate, and only the last crumb has
    // a duration and a count, so either end of the kept ring can be told apart.
    crumbs.push_back(PageCrumb{i % 2 == 0 ? BreadcrumbEvent::BoxEditInput : BreadcrumbEvent::SlideRender, 150 - i,
                               i == 149 ? std::optional<std::uint32_t>(7) : std::nullopt,
                               i == 149 ? std::optional<std::uint32_t>(2) : std::nullopt});
  }
  EXPECT_FALSE(dog.beat("document-1", kStart, true, crumbs).has_value());
  // A single beat may bring more crumbs than fit; the newest 100 of the 150 stay.
  ASSERT_EQ(dog.find("document-1")->crumbs.size(), kMaxCrumbs);

  Instant now = kStart;
  std::vector<Freeze> alarms;
  // Ticks run from 0 to 3000 ms. Stopping at the first alarm matters, because another tick would
  // overwrite the result with an empty list.
  for (int round = 0; round <= 6 && alarms.empty(); ++round) {
    // The wall clock moves by the same amount as the monotonic one, so no grace period delays the
    // alarm.
    alarms = dog.tick(now, kWallStart + (now - kStart));
    now += milliseconds(500);
  }
  ASSERT_EQ(alarms.size(), 1U);
  const Freeze& freeze = alarms[0];
  EXPECT_EQ(freeze.window, WindowKind::Document);
  EXPECT_EQ(freeze.stall_ms, 3000U);
  ASSERT_EQ(freeze.breadcrumbs.size(), kMaxCrumbs);
  // The 51st crumb sent (age 100 ms) is the oldest kept.
  EXPECT_EQ(freeze.breadcrumbs.front().ago_ms, 3000U + 100U);
  // The crumb with index 50 is the oldest kept, and even indexes are box edits.
  EXPECT_EQ(freeze.breadcrumbs.front().event, BreadcrumbEvent::BoxEditInput);
  EXPECT_FALSE(freeze.breadcrumbs.front().ms.has_value());
  // Sent with an age of 1 ms at the beat, it is 3001 ms old when the freeze is raised 3000 ms
  // later.
  EXPECT_EQ(freeze.breadcrumbs.back(), (record::LoggedCrumb{BreadcrumbEvent::SlideRender, 3001, 7, 2}));
  EXPECT_EQ(dog.find("document-1")->crumbs.size(), kMaxCrumbs) << "the ring is not emptied";
}

TEST(Watchdog, HooksCreateWatchesOnlyWhereTheyShould) {
  Watchdog dog;
  dog.page_left("main");
  EXPECT_EQ(dog.find("main"), nullptr) << "a page load never creates a watch";
  dog.focus_changed("main", true);
  // Must stop the test on failure, as the next lines dereference the result.
  ASSERT_NE(dog.find("main"), nullptr);
  EXPECT_TRUE(dog.find("main")->focused);
  EXPECT_EQ(dog.find("main")->kind, WindowKind::Main);
  // Focus creates a watch only for labels of a watched kind, and presenter and settings windows
  // are not among them.
  dog.focus_changed("presenter-main", true);
  dog.focus_changed("settings", true);
  EXPECT_EQ(dog.find("presenter-main"), nullptr);
  EXPECT_EQ(dog.find("settings"), nullptr);
  // Labels are matched with their case, so this is not the main window.
  EXPECT_EQ(dog.watch("Main"), nullptr);

  dog.beat("main", kStart, true, {});
  dog.page_left("main");
  // With the page inactive no beat is expected, so a slow reload raises no freeze until the new
  // page has sent an active beat.
  EXPECT_FALSE(dog.find("main")->active);
  EXPECT_TRUE(dog.find("main")->last_beat.has_value()) << "the last beat survives a reload";
  dog.forget("main");
  EXPECT_EQ(dog.find("main"), nullptr);
}

}  // namespace
}  // namespace quillora::diagnostics::watchdog
