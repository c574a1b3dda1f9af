/*
 * Pins down when a starting window may go home, show a document and be revealed. The phase (Fresh,
 * Claimed with a count, Home or Document) and the revealed flag are tested first on a bare Launch,
 * one event per table row, then over sequences where claims overlap or reveals race. Launches is
 * then checked as the lookup from window label to shared Launch state. The last table builds a
 * "main" window in the headless harness and acts on it through the app handle, to see the
 * transitions turn into page loads, visibility and a dialog.
 */
#include "app/window_startup/launch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop.h"
#include "app/timings.h"
#include "app/window_startup/window_startup.h"
#include "framework/headless/harness.h"

namespace quillora::app::window_startup {
namespace {

// The last three values all end in reveal and differ only in its argument: a page reporting its
// view, or nullopt to force the window open whatever its phase.
enum class Event { Claim, Finish, StartScreenElapsed, DocumentNavigation, ReportHome, ReportDocument, Fallback };

struct Row {
  std::string name;
  Event event;
  LaunchPhase before;
  bool revealed_before;
  LaunchPhase after;
  bool revealed_after;
  // The claim's answer, or "the window must be navigated / revealed".
  bool answer;
  // Set only where a claim takes back a Home not yet on screen; the default lets the other rows
  // leave it out.
  bool was_home = false;
};

class LaunchTransitions : public ::testing::TestWithParam<Row> {};

TEST_P(LaunchTransitions, FollowsTheTable) {
  const Row& row = GetParam();
  Launch launch(row.before);
  // A Launch is built from a phase alone, so a row that starts revealed gets there by a forced
  // reveal, which leaves the phase as it was.
  if (row.revealed_before) {
    ASSERT_TRUE(launch.reveal(std::nullopt));
  }

  // document_navigation returns nothing, so its rows expect this initial false.
  bool answer = false;
  bool was_home = false;
  switch (row.event) {
    case Event::Claim: {
      ClaimOutcome outcome = launch.claim();
      answer = outcome.holds_main;
      was_home = outcome.was_home;
      break;
    }
    case Event::Finish: answer = launch.finish_claim(); break;
    case Event::StartScreenElapsed: answer = launch.start_screen_elapsed(); break;
    case Event::DocumentNavigation: launch.document_navigation(); break;
    case Event::ReportHome: answer = launch.reveal(FirstView::Home); break;
    case Event::ReportDocument: answer = launch.reveal(FirstView::Document); break;
    case Event::Fallback: answer = launch.reveal(std::nullopt); break;
  }
  EXPECT_EQ(answer, row.answer);
  EXPECT_EQ(was_home, row.was_home);
  EXPECT_EQ(launch.phase(), row.after);
  EXPECT_EQ(launch.revealed(), row.revealed_after);
}

// The revealed flag blocks a first claim but not a further one: Fresh and revealed refuses and
// stays Fresh, while Claimed{2} and revealed still becomes Claimed{3}. A report reveals only when
// its view matches the phase, so "document" on Home changes nothing, and a second reveal of any
// kind answers false.
INSTANTIATE_TEST_SUITE_P(
    Table, LaunchTransitions,
    ::testing::Values(
        Row{"ElapsedFreshGoesHome", Event::StartScreenElapsed, Fresh{}, false, Home{}, false, true},
        Row{"ElapsedClaimedStays", Event::StartScreenElapsed, Claimed{1}, false, Claimed{1}, false, false},
        Row{"ElapsedHomeStays", Event::StartScreenElapsed, Home{}, false, Home{}, false, false},
        Row{"ElapsedDocumentStays", Event::StartScreenElapsed, Document{}, false, Document{}, false, false},
        Row{"ClaimFresh", Event::Claim, Fresh{}, false, Claimed{1}, false, true},
        Row{"ClaimFreshRevealed", Event::Claim, Fresh{}, true, Fresh{}, true, false},
        Row{"ClaimClaimedCounts", Event::Claim, Claimed{1}, false, Claimed{2}, false, true},
        Row{"ClaimClaimedIgnoresReveal", Event::Claim, Claimed{2}, true, Claimed{3}, true, true},
        Row{"ClaimHomeGoesBackToStartup", Event::Claim, Home{}, false, Claimed{1}, false, true, true},
        Row{"ClaimHomeOnScreen", Event::Claim, Home{}, true, Home{}, true, false},
        Row{"ClaimDocument", Event::Claim, Document{}, false, Document{}, false, false},
        Row{"FinishLastClaimGoesHome", Event::Finish, Claimed{1}, false, Home{}, false, true},
        Row{"FinishOneOfTwo", Event::Finish, Claimed{2}, false, Claimed{1}, false, false},
        Row{"FinishFresh", Event::Finish, Fresh{}, false, Fresh{}, false, false},
        Row{"FinishHome", Event::Finish, Home{}, false, Home{}, false, false},
        Row{"FinishDocument", Event::Finish, Document{}, false, Document{}, false, false},
        Row{"NavigationDropsClaim", Event::DocumentNavigation, Claimed{3}, false, Document{}, false, false},
        Row{"NavigationKeepsReveal", Event::DocumentNavigation, Home{}, true, Document{}, true, false},
        Row{"HomeReportReveals", Event::ReportHome, Home{}, false, Home{}, true, true},
        Row{"DocumentReportReveals", Event::ReportDocument, Document{}, false, Document{}, true, true},
        Row{"DocumentReportOnHome", Event::ReportDocument, Home{}, false, Home{}, false, false},
        Row{"HomeReportOnDocument", Event::ReportHome, Document{}, false, Document{}, false, false},
        Row{"ReportNeverRevealsFresh", Event::ReportHome, Fresh{}, false, Fresh{}, false, false},
        Row{"ReportNeverRevealsClaimed", Event::ReportDocument, Claimed{1}, false, Claimed{1}, false, false},
        Row{"SecondReport", Event::ReportHome, Home{}, true, Home{}, true, false},
        Row{"FallbackForces", Event::Fallback, Claimed{1}, false, Claimed{1}, true, true},
        Row{"FallbackAfterReveal", Event::Fallback, Home{}, true, Home{}, true, false}),
    [](const auto& info) { return info.param.name; });

// The count goes 1, 2, then back to 1 on the first finish, which answers false. The start screen's
// end in between moves nothing, because the claims hold the window. Only the finish that brings
// the count to 0 answers true and sets Home.
TEST(LaunchClaims, OverlappingRequestsLoadHomeOnlyAfterBoth) {
  Launch main(Fresh{});
  ASSERT_TRUE(main.claim().holds_main);
  ASSERT_TRUE(main.claim().holds_main);
  EXPECT_FALSE(main.start_screen_elapsed());
  EXPECT_FALSE(main.finish_claim());
  EXPECT_TRUE(main.finish_claim());
  EXPECT_EQ(main.phase(), LaunchPhase{Home{}});
}

// The navigation replaces Claimed{1} with Document, so the finish that follows finds no count to
// lower and must not ask for the home page.
TEST(LaunchClaims, DocumentShownInMainKeepsItFromGoingHome) {
  Launch main(Fresh{});
  ASSERT_TRUE(main.claim().holds_main);
  main.document_navigation();
  EXPECT_FALSE(main.finish_claim());
  EXPECT_TRUE(main.reveal(FirstView::Document));
}

// Even threads report Home and odd ones force the reveal. Either kind may win from the Home phase,
// but just one call may answer true, or the window would be shown twice.
TEST(LaunchReveal, OnlyOneOfManyRacingRevealsWins) {
  Launch launch(Home{});
  std::atomic<int> winners = 0;
  std::vector<std::jthread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (launch.reveal(i % 2 == 0 ? std::optional{FirstView::Home} : std::nullopt)) ++winners;
    });
  }
  // Destroying a jthread joins it, so the count is read only after every thread has finished.
  threads.clear();
  EXPECT_EQ(winners.load(), 1);
}

// The table and its callers share one Launch. Forgetting the label drops the table's share only,
// so a holder can still reveal through its own pointer.
TEST(LaunchTable, ForgottenStateKeepsWorkingForItsHolders) {
  Launches table;
  auto held = table.insert("document-1", Document{});
  EXPECT_TRUE(table.pending("document-1"));
  table.forget("document-1");
  EXPECT_EQ(table.find("document-1"), nullptr);
  EXPECT_FALSE(table.pending("document-1"));
  EXPECT_TRUE(held->reveal(std::nullopt));
}

// A label that was never inserted reads as not pending, the same answer as for a window already
// revealed.
TEST(LaunchTable, PendingUntilRevealedAndFalseWithoutState) {
  Launches table;
  table.insert("main", Fresh{});
  EXPECT_TRUE(table.pending("main"));
  EXPECT_FALSE(table.pending("presenter-main"));
  table.find("main")->reveal(std::nullopt);
  EXPECT_FALSE(table.pending("main"));
}

// The second insert puts a new, unrevealed state under the label, so "main" is pending again
// although the first state was revealed.
TEST(LaunchTable, InsertReplacesTheSameLabel) {
  Launches table;
  auto first = table.insert("main", Fresh{});
  first->reveal(std::nullopt);
  auto second = table.insert("main", Home{});
  EXPECT_NE(first, second);
  EXPECT_TRUE(table.pending("main"));
}

// The match is exact and case-sensitive. Passed straight on to reveal, the nullopt for an unknown
// name would act as the fallback and force the window open.
TEST(FirstViewNames, OnlyTheTwoViews) {
  EXPECT_EQ(first_view_named("home"), FirstView::Home);
  EXPECT_EQ(first_view_named("document"), FirstView::Document);
  EXPECT_EQ(first_view_named("start"), std::nullopt);
  EXPECT_EQ(first_view_named("Home"), std::nullopt);
}

}  // namespace
}  // namespace quillora::app::window_startup

namespace quillora::app::window_startup {
namespace {

// The same transitions seen on "main" itself: which page it ends on, whether
// it is shown, and whether a failure was reported.
struct WindowRow {
  std::string name;
  LaunchPhase built_as;
  bool revealed_first;
  bool fail_navigation;
  std::function<void(const framework::AppHandle&)> act;
  // Compared as the ending of the window's address, so the scheme and host don't matter here.
  std::string_view page;  // where "main" ends up
  bool visible;
  bool reported;
};

class MainWindowTransitions : public ::testing::TestWithParam<WindowRow> {
 protected:
  MainWindowTransitions()
      : harness_(framework::AppBuilder(framework::AppConfig{"com.quillora.test", "Quillora", "0", {}})) {}

  void SetUp() override {
    harness_.start();
    // No timer may move "main" while a row runs.
    app().manage(app::Timings{.start_screen = std::chrono::hours(1), .reveal_fallback = std::chrono::hours(1)});
    // The desktop is given an error in place of a host, as these rows need none.
    app().emplace<Desktop>(std::unexpected(std::string("no host here")), recent::RecentList{}, std::nullopt,
                           std::nullopt, nullptr, nullptr);
  }

  framework::AppHandle app() const { return harness_.app(); }

  framework::headless::Harness harness_;
};

TEST_P(MainWindowTransitions, FollowTheTable) {
  const WindowRow& row = GetParam();
  auto main = build_main(app(), row.built_as);
  ASSERT_TRUE(main.has_value()) << main.error();
  // Reports the home view, which reveals only a window in the Home phase, so a row that sets
  // revealed_first must also be built as Home.
  if (row.revealed_first) desktop_window_ready(*main, FirstView::Home);
  harness_.pump();
  if (row.fail_navigation) {
    // Armed after the build has been pumped, so the navigation that fails is the one the row's
    // action asks for, not the first load.
    harness_.backend().edit_window("main", [](auto& window) { window.fail_navigate = true; });
  }

  row.act(app());
  harness_.pump();

  auto state = harness_.backend().window_state("main");
  ASSERT_TRUE(state.has_value());
  EXPECT_TRUE(state->url.ends_with(row.page)) << state->url;
  EXPECT_EQ(state->visible, row.visible);
  EXPECT_EQ(harness_.backend().dialogs_shown().size(), row.reported ? 1u : 0u);
}

// ASSERT_TRUE needs a function returning void, which is why the claims sit in helpers that fit
// WindowRow::act.
void claim(const framework::AppHandle& app) { ASSERT_TRUE(claim_open(app, std::string("main"))); }
void claim_and_finish(const framework::AppHandle& app) {
  claim(app);
  finish_open(app);
}

// In the failing row the claim tries to send a hidden home back to the starting page. The load
// fails, so the window stays on the home page, is shown at once and one dialog reports it.
INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowTransitions,
    ::testing::Values(
        WindowRow{"ClaimSendsHiddenHomeBackToTheStartingPage", Home{}, false, false, claim, kStartingPage, false,
                  false},
        WindowRow{"ClaimLeavesShownHomeOnScreen", Home{}, true, false,
                  [](const framework::AppHandle& app) { EXPECT_FALSE(claim_open(app, std::string("main"))); },
                  kHomePage, true, false},
        WindowRow{"LastFinishWithoutADocumentGoesHome", Fresh{}, false, false, claim_and_finish, kHomePage, false,
                  false},
        WindowRow{"LastFinishAfterADocumentStays", Fresh{}, false, false,
                  [](const framework::AppHandle& app) {
                    claim(app);
                    // Records the document phase without loading a page. "main" therefore stays on
                    // the starting page, which shows that the last finish did not send it home.
                    document_navigation(app, "main");
                    finish_open(app);
                  },
                  kStartingPage, false, false},
        WindowRow{"FailedLauncherNavigationRevealsAndReports", Home{}, false, true, claim, kHomePage, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillora::app::window_startup
