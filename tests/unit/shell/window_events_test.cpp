#include <gmock/gmock.h>

#include <unistd.h>

#include <thread>

#include "base/files.h"

#include "app/host_events.h"
#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

using ::testing::HasSubstr;

class WindowEvents : public ShellTest {
 protected:
  void SetUp() override {
    start();
    open_window("document-1");
  }

  void present(const std::string& label, std::optional<std::string> console) {
    (*desktop().presenting.lock())[label] = present::session::Presenting{.console = std::move(console), .settled = false};
  }
};

TEST_F(WindowEvents, AnOrdinaryWindowClosesByItselfOnceTheHandOverIsOver) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

// A page that answers "pagehide" holds the close however long it is busy
// (up to the bound): only its answer lets the window go.
TEST_F(WindowEvents, ABusyPageHoldsTheCloseUntilItAnswers) {
  page_says("document-1", "settled");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  // Ten times the hand-over time of old: the window waits for the word.
  harness_.run_until([] { return false; }, 200ms);
  EXPECT_TRUE(alive("document-1"));
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

// The page's question after a failed hand-over: once the user discarded
// the edits or saved them elsewhere, the close goes on by itself (a
// hand-over of its own), instead of waiting for another request.
TEST_F(WindowEvents, TheCloseGoesOnOnceThePageLetsItsEditsGo) {
  page_says("document-1", "settled");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  page_says("document-1", "saving", "mine");
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !desktop().closing.snapshot().contains("document-1"); }));
  EXPECT_TRUE(alive("document-1"));
  page_says("document-1", "nothing-to-save");
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 2);
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

// The page's first word still waits behind the main thread's work when the
// close asks (a busy machine): it is heard before the close decides, and
// the close waits for the page's answer instead of the silent page's
// hand-over time.
class LateFirstWord : public ShellTest {
 protected:
  LateFirstWord() : ShellTest({"quillora"}, kPageEndsTheSave) {}
  void SetUp() override {
    start();
    open_window("document-1");
  }
};

TEST_F(LateFirstWord, TheCloseWaitsForThePagesAnswer) {
  // The page spoke before the close came, but its word waits in the main
  // thread's queue (posted from another thread: the test's own thread is
  // the main thread) while the close is handled.
  std::thread([this] {
    EXPECT_TRUE(app().run_on_main(
        [this] { harness_.invoke("document-1", "desktop_hand_over", nlohmann::json{{"state", "settled"}}); }));
  }).join();
  EXPECT_FALSE(harness_.fire_close("document-1"));
  // A hundred times the silent page's hand-over time: only the page's
  // answer lets the window go.
  harness_.run_until([] { return false; }, 2s);
  EXPECT_TRUE(alive("document-1")) << "the window went without the page's answer";
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

// The bound passes while the page's save is in flight: the window goes,
// and the text the page handed over is beside its deck.
class CutHandOver : public ShellTest {
 protected:
  CutHandOver()
      : ShellTest({"quillora"}, {.start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms,
                                 .save_wait = 50ms, .session_stop_delay = 10ms}) {}
  void SetUp() override {
    start();
    open_window("document-1");
    deck_ = home_.write_file("decks/talk.vexa", "theirs\n");
    desktop().sessions.insert("document-1", polite_host(deck_.string()));
    page_says("document-1", "settled");
  }
  void TearDown() override {
    for (auto& [label, session] : desktop().sessions.take_all()) std::move(session).stop();
  }
  std::filesystem::path copy() const { return deck_.parent_path() / "talk (unsaved edits).vexa"; }
  std::filesystem::path deck_;
};

// The page's save is in flight when the close asks, and it says so again in
// its answer: the bound is short, and however late the answer comes the
// text handed over is the same.
TEST_F(CutHandOver, TheHandedTextIsKeptBesideTheDeck) {
  page_says("document-1", "saving", "mine\n");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  page_says("document-1", "saving", "mine\n");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_EQ(base::read_file(copy()).value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
}

// The page answered in time, but the main thread was still busy taking its
// answer in (the text of a large deck) when the bound passed: the answer
// counts, and its text is kept.
TEST_F(CutHandOver, AnAnswerTheMainThreadIsStillTakingInCounts) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  // Queued from another thread: the test's own thread is the main thread.
  std::thread([this] {
    EXPECT_TRUE(app().run_on_main([this] {
      harness_.invoke("document-1", "desktop_hand_over", nlohmann::json{{"state", "saving"}, {"content", "mine\n"}});
    }));
  }).join();
  // Forty times the bound with the answer queued behind the main thread's
  // work: however long this takes, the verdict is the same.
  std::this_thread::sleep_for(2s);
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_EQ(base::read_file(copy()).value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
}

// A page that owes its answer and has handed over nothing holds the close
// past the bound, as long as it lives: a close asked for later, whose page
// handed its text over, passes its bound and goes, and this window stays,
// saying that it waits, until its page speaks.
TEST_F(CutHandOver, APageThatHandedNothingOverHoldsTheClosePastTheBound) {
  open_window("document-2");
  const auto other = home_.write_file("decks/other.vexa", "other\n");
  desktop().sessions.insert("document-2", polite_host(other.string()));
  page_says("document-2", "settled");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_FALSE(harness_.fire_close("document-2"));
  page_says("document-2", "saving", "other edits\n");
  ASSERT_TRUE(wait([&] { return !alive("document-2"); })) << "the later close's bound passed";
  EXPECT_EQ(base::read_file(other.parent_path() / "other (unsaved edits).vexa").value_or("<no copy>"),
            "other edits\n");
  ASSERT_TRUE(alive("document-1")) << "a bound ended the wait for edits that are nowhere but in the page";
  EXPECT_THAT(backend().window_state("document-1")->notice.value_or(""), HasSubstr("\"talk.vexa\""));
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
  EXPECT_FALSE(std::filesystem::exists(copy())) << "nothing was handed over";
}

// Edits that cannot be kept beside the deck either keep the window.
TEST_F(CutHandOver, TextThatCannotBeKeptKeepsTheWindow) {
  std::filesystem::permissions(deck_.parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::access(deck_.parent_path().c_str(), W_OK) == 0) GTEST_SKIP() << "running as a user who writes anywhere";
  page_says("document-1", "saving", "mine\n");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  page_says("document-1", "saving", "mine\n");
  ASSERT_TRUE(wait([&] { return !desktop().closing.snapshot().contains("document-1"); }));
  EXPECT_TRUE(alive("document-1"));
  std::filesystem::permissions(deck_.parent_path(), std::filesystem::perms::owner_all);
}

class HeldHandOver : public HeldHandOverTest {
 protected:
  void SetUp() override {
    HeldHandOverTest::SetUp();
    open_window("document-1");
    page_says("document-1", "settled");
  }
};

// The page owes its answer and has handed over nothing yet: a second close
// asks the person (see hand_over_test) instead of dropping the edits.
TEST_F(HeldHandOver, ASecondCloseBeforeThePageHandedAnythingIsHeldBack) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 1);
  ASSERT_TRUE(alive("document-1"));
  ASSERT_TRUE(desktop().closing.snapshot().contains("document-1")) << "the first close is in its hand-over";
  const auto asked_before = backend().dialogs_shown().size();
  EXPECT_FALSE(harness_.fire_close("document-1")) << "the page's edits are not safe yet";
  EXPECT_EQ(backend().dialogs_shown().size(), asked_before + 1);
  EXPECT_TRUE(alive("document-1"));
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 1)
      << "no second pagehide";
  app::request_stop(app());
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

// The stop ends the hand-over, as its time would.
TEST_F(HeldHandOver, AnOrdinaryWindowClosesAfterItsPageHadTheHandOver) {
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_TRUE(desktop().closing.snapshot().contains("document-1"));
  ASSERT_TRUE(alive("document-1"));
  app::request_stop(app());
  ASSERT_TRUE(wait([&] { return !alive("document-1"); })) << "the hand-over waited on after the stop";
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

TEST_F(WindowEvents, ASaveInFlightHoldsTheCloseUntilItEnds) {
  page_says("document-1", "saving");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  // Ten times the hand-over time: the window waits for the save.
  harness_.run_until([] { return false; }, 200ms);
  EXPECT_TRUE(alive("document-1"));
  // The page's answer, and the end of the save it had started.
  page_says("document-1", "nothing-to-save");
  page_says("document-1", "settled");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

TEST_F(WindowEvents, EditsThePageCouldNotWriteKeepTheWindowUntilTheNextClose) {
  page_says("document-1", "saving");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !desktop().closing.snapshot().contains("document-1"); }));
  EXPECT_TRUE(alive("document-1"));
  // The next request is a first one again: the page is asked once more.
  page_says("document-1", "settled");
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_EQ(std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)), 2);
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return !alive("document-1"); }));
}

TEST_F(WindowEvents, APresentingWindowStaysOpenAndItsPresentationStops) {
  present("document-1", std::nullopt);
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPresentStop));
  EXPECT_FALSE(evaluated("document-1", app::host_events::kPageHide));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
}

TEST_F(WindowEvents, AConsoleClosesAtOnceAndStopsItsOwner) {
  open_window("presenter-document-1");
  present("document-1", "presenter-document-1");
  EXPECT_TRUE(harness_.fire_close("presenter-document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPresentStop));
  EXPECT_FALSE(evaluated("presenter-document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, AConsoleOfSomeoneElsesRecordClosesTheOrdinaryWay) {
  open_window("presenter-document-1");
  present("document-1", "presenter-elsewhere");
  EXPECT_FALSE(harness_.fire_close("presenter-document-1"));
  EXPECT_TRUE(evaluated("presenter-document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, WhileQuittingEveryWindowClosesTheOrdinaryWay) {
  present("document-1", std::nullopt);
  desktop().quitting = true;
  EXPECT_FALSE(harness_.fire_close("document-1"));
  EXPECT_TRUE(evaluated("document-1", app::host_events::kPageHide));
}

TEST_F(WindowEvents, DestroyingAWindowReleasesOnlyWhatIsItsOwn) {
  open_window("presenter-document-1");
  present("document-1", "presenter-document-1");
  desktop().pdf_targets.lock()->insert({"1-1", app::PdfTarget{"document-1", "/tmp/a.pdf"}});
  desktop().pdf_targets.lock()->insert({"2-1", app::PdfTarget{"main", "/tmp/b.pdf"}});
  desktop().chooser_drops.lock()->insert("document-1");
  desktop().closing.lock()->insert("document-1");

  ASSERT_TRUE(app().window("document-1")->destroy().has_value());
  harness_.pump();
  EXPECT_FALSE(alive("presenter-document-1")) << "the console goes with its window";
  auto targets = desktop().pdf_targets.snapshot();
  EXPECT_EQ(targets.size(), 1u);
  EXPECT_TRUE(targets.contains("2-1"));
  EXPECT_FALSE(desktop().chooser_drops.snapshot().contains("document-1"));
  EXPECT_FALSE(desktop().closing.snapshot().contains("document-1"));
  EXPECT_FALSE(desktop().presenting.snapshot().contains("document-1"));
  EXPECT_EQ(app::window_startup::launch_of(app(), "document-1"), nullptr);
}

TEST_F(WindowEvents, ResizeTellsThePageAboutFullscreenExceptInConsoles) {
  open_window("presenter-main");
  harness_.fire_window_event("document-1", framework::Resized{{800, 600}});
  harness_.fire_window_event("presenter-main", framework::Resized{{800, 600}});
  EXPECT_TRUE(evaluated("document-1", app::host_events::fullscreen(false)));
  EXPECT_TRUE(evals("presenter-main").empty());

  backend().edit_window("document-1", [](auto& w) { w.fail_fullscreen_query = true; });
  harness_.fire_window_event("document-1", framework::Resized{{800, 600}});
  EXPECT_EQ(std::ranges::count(evals("document-1"), app::host_events::fullscreen(false)), 2)
      << "an unreadable state counts as windowed";
}

}  // namespace
}  // namespace quillora::test
