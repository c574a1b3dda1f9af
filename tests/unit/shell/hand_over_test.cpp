// The hand-over of a close or a quit when the person asks twice, and when a
// page speaks only after it was asked: no edit is dropped unasked, and no
// page that can answer costs the whole bound.
#include <gmock/gmock.h>

#include <filesystem>
#include <string>

#include "app/host_events.h"
#include "base/files.h"
#include "shell_fixture.h"

namespace quillora::test {
namespace {

using ::testing::HasSubstr;

// Both bounds so long that only the pages' words and the person's answers
// end a hand-over, however slowly the machine runs.
constexpr app::Timings kOnlyWordsEndIt{.start_screen = 10ms,
                                       .reveal_fallback = 120s,
                                       .page_hand_over = 120s,
                                       .save_wait = 120s,
                                       .session_stop_delay = 10ms};

// What the person asks twice: a window's close (Ctrl+W, the title bar's ×)
// or the quit (Ctrl+Q).
struct Ending {
  const char* name;
  bool close;
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

// A close or a quit of "document-1", whose page speaks and shows
// "talk.vexa"; the home page of "main" speaks too, so a quit waits for no
// silent page.
class HandOverOfADeck : public ShellTest {
 protected:
  explicit HandOverOfADeck(app::Timings timings) : ShellTest({"quillora"}, timings) {}
  // A close of "document-1"; else a quit.
  [[nodiscard]] virtual bool closes() const = 0;

  void SetUp() override {
    start();
    app().emplace<app::AppStop>();
    // The home page of "main" speaks too: a quit waits for no silent page.
    page_says("main", "settled");
    open_window("document-1");
    deck_ = home_.write_file("decks/talk.vexa", "theirs\n");
    desktop().sessions.insert("document-1", polite_host(deck_.string()));
    page_says("document-1", "settled");
  }
  void TearDown() override {
    app::request_stop(app());
    for (auto& [label, session] : desktop().sessions.take_all()) std::move(session).stop();
  }

  void request() {
    if (closes()) {
      EXPECT_FALSE(harness_.fire_close("document-1")) << "a close goes on only once its hand-over let it";
    } else {
      harness_.fire_exit_request();
    }
  }
  // The first request's hand-over is under way: "pagehide" reached the page.
  void first_request() {
    request();
    ASSERT_TRUE(evaluated("document-1", app::host_events::kPageHide));
    if (!closes()) page_says("main", "nothing-to-save");
  }
  bool gone() { return closes() ? !alive("document-1") : harness_.ended(); }
  std::filesystem::path copy() const { return deck_.parent_path() / "talk (unsaved edits).vexa"; }
  std::vector<framework::headless::ShownDialog> questions() const { return backend().dialogs_shown(); }
  std::optional<std::string> notice(std::string_view label) const {
    auto state = backend().window_state(label);
    return state ? state->notice : std::nullopt;
  }

  std::filesystem::path deck_;
};

class SecondRequest : public HandOverOfADeck, public ::testing::WithParamInterface<Ending> {
 protected:
  SecondRequest() : HandOverOfADeck(kOnlyWordsEndIt) {}
  bool closes() const override { return GetParam().close; }
};

// The page handed its text over and saves: the second request goes on at
// once and the text is beside the deck.
TEST_P(SecondRequest, GoesOnAndKeepsTheTextThePageHandedOver) {
  first_request();
  page_says("document-1", "saving", "mine\n");
  request();
  ASSERT_TRUE(wait([&] { return gone(); }));
  EXPECT_EQ(base::read_file(copy()).value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
  EXPECT_TRUE(questions().empty()) << "nothing to ask: the edits are kept";
}

// Nothing handed over yet (a busy page): the person is asked, naming the
// deck; keeping on waiting lets the page's save end the hand-over.
TEST_P(SecondRequest, BeforeThePageHandedAnythingAsksNamingTheDeckAndKeepsWaiting) {
  first_request();
  request();
  ASSERT_TRUE(wait([&] { return !questions().empty(); }));
  const auto shown = questions();
  const auto& question = *shown.front().message;
  EXPECT_THAT(question.message, HasSubstr("\"talk.vexa\" is still being saved"));
  EXPECT_EQ(question.default_button, framework::MessageDefault::Negative) << "waiting is the safe answer";
  EXPECT_FALSE(gone()) << "the answer was to keep waiting";
  page_says("document-1", "saving", "mine\n");
  page_says("document-1", "settled");
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] { return gone(); }));
  EXPECT_FALSE(std::filesystem::exists(copy())) << "the save ended: nothing to keep beside the deck";
}

// The person chose to go on without the edits: only then does the ending
// go on with nothing kept.
TEST_P(SecondRequest, GoesOnWithoutTheEditsOnlyWhenThePersonSaysSo) {
  backend().queue_message_answer(true);
  first_request();
  request();
  ASSERT_TRUE(wait([&] { return gone(); }));
  EXPECT_EQ(questions().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(copy()));
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
}

INSTANTIATE_TEST_SUITE_P(CloseAndQuit, SecondRequest,
                         ::testing::Values(Ending{"CloseTwice", true}, Ending{"QuitTwice", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The window says natively that it waits for its page, from the first
// request on (a busy page cannot draw its own line), and stops saying it
// once the page has let go.
TEST_P(SecondRequest, TheWindowSaysItWaitsForItsPageUntilThePageLetsGo) {
  first_request();
  EXPECT_THAT(notice("document-1").value_or("<none>"), HasSubstr("Waiting for \"talk.vexa\""));
  EXPECT_EQ(notice("main"), std::nullopt) << "its page let go";
  page_says("document-1", "saving", "mine\n");
  page_says("document-1", "failed");
  ASSERT_TRUE(wait([&] { return !notice("document-1"); }));
  EXPECT_TRUE(alive("document-1")) << "edits kept nowhere keep their window";
  EXPECT_FALSE(harness_.ended());
}

// The person is asked and does not answer (a slow user): the question
// holds the ending however long it stays open. A close asked for later
// passes its own bound meanwhile, which proves that this one's would have
// passed too; only the page's word then ends the wait.
class UnansweredQuestion : public HandOverOfADeck, public ::testing::WithParamInterface<Ending> {
 protected:
  UnansweredQuestion()
      : HandOverOfADeck({.start_screen = 10ms, .reveal_fallback = 120s, .page_hand_over = 20ms, .save_wait = 50ms,
                         .session_stop_delay = 10ms}) {}
  bool closes() const override { return GetParam().close; }
};

TEST_P(UnansweredQuestion, HoldsTheEndingPastTheBound) {
  backend().hold_dialogs(true);
  first_request();
  request();
  ASSERT_TRUE(wait([&] { return !questions().empty(); }));
  open_window("document-2");
  const auto other = home_.write_file("decks/other.vexa", "other\n");
  desktop().sessions.insert("document-2", polite_host(other.string()));
  page_says("document-2", "settled");
  EXPECT_FALSE(harness_.fire_close("document-2"));
  page_says("document-2", "saving", "other edits\n");
  ASSERT_TRUE(wait([&] { return !alive("document-2"); })) << "the later close's bound passed";
  ASSERT_FALSE(gone()) << "a bound ended the wait while the question was open";
  EXPECT_TRUE(alive("document-1"));
  EXPECT_EQ(questions().size(), 1u);
  // The page's save, as it goes on: the ending follows it.
  page_says("document-1", "saving", "mine\n");
  page_says("document-1", "settled");
  page_says("document-1", "saved");
  ASSERT_TRUE(wait([&] { return gone(); }));
  EXPECT_FALSE(std::filesystem::exists(copy())) << "the save ended: nothing to keep beside the deck";
  backend().release_dialogs();
}

INSTANTIATE_TEST_SUITE_P(CloseAndQuit, UnansweredQuestion,
                         ::testing::Values(Ending{"CloseTwice", true}, Ending{"QuitTwice", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The page ends while its close or quit waits: its web process ends, it
// reloads, or it goes to another page. What it handed over outlives it,
// beside the deck, and the ending goes on.
enum class PageEnd { Crash, Reload, Navigation };

struct EndDuring {
  const char* name;
  bool close;
  PageEnd end;
};

void PrintTo(const EndDuring& row, std::ostream* out) { *out << row.name; }

class PageEndsDuringTheHandOver : public HandOverOfADeck, public ::testing::WithParamInterface<EndDuring> {
 protected:
  PageEndsDuringTheHandOver() : HandOverOfADeck(kOnlyWordsEndIt) {}
  bool closes() const override { return GetParam().close; }

  void end_page() {
    switch (GetParam().end) {
      case PageEnd::Crash: harness_.fire_window_event("document-1", framework::WebProcessEnded{}); break;
      case PageEnd::Reload:
        harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, url("document-1"));
        break;
      case PageEnd::Navigation:
        harness_.fire_page_load("document-1", framework::PageLoadPhase::Started, "http://127.0.0.1:41000/other");
        break;
    }
  }
};

TEST_P(PageEndsDuringTheHandOver, TheTextItHandedOverIsKeptBesideTheDeck) {
  first_request();
  page_says("document-1", "saving", "mine\n");
  end_page();
  ASSERT_TRUE(wait([&] { return gone(); })) << "nothing is left to wait for";
  EXPECT_EQ(base::read_file(copy()).value_or("<no copy>"), "mine\n");
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
}

// With nothing handed over, the edits went with the page: the ending does
// not wait for a page that is gone.
TEST_P(PageEndsDuringTheHandOver, WithNothingHandedOverTheEndingGoesOn) {
  first_request();
  end_page();
  ASSERT_TRUE(wait([&] { return gone(); }));
  EXPECT_FALSE(std::filesystem::exists(copy()));
  EXPECT_EQ(base::read_file(deck_).value_or(""), "theirs\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageEndsDuringTheHandOver,
    ::testing::Values(EndDuring{"CloseThenCrash", true, PageEnd::Crash},
                      EndDuring{"CloseThenReload", true, PageEnd::Reload},
                      EndDuring{"CloseThenNavigation", true, PageEnd::Navigation},
                      EndDuring{"QuitThenCrash", false, PageEnd::Crash},
                      EndDuring{"QuitThenReload", false, PageEnd::Reload},
                      EndDuring{"QuitThenNavigation", false, PageEnd::Navigation}),
    [](const auto& info) { return std::string(info.param.name); });

class PageEndsOutsideAHandOver : public HandOverOfADeck {
 protected:
  PageEndsOutsideAHandOver() : HandOverOfADeck(kOnlyWordsEndIt) {}
  bool closes() const override { return true; }
};

// A page that ends holding edits it never handed over, while its window
// stays (no close or quit waits for it): the window says so.
TEST_F(PageEndsOutsideAHandOver, AWindowWhosePageEndedMidSaveSaysItsEditsAreLost) {
  page_says("document-1", "saving");
  harness_.fire_window_event("document-1", framework::WebProcessEnded{});
  EXPECT_TRUE(alive("document-1"));
  EXPECT_THAT(backend().window_state("document-1")->notice.value_or("<none>"), HasSubstr("ended before"));
}

// A page asked before it had spoken (its deck still being read, or its
// first word still on its way) is asked again once it speaks, and its
// answer ends the hand-over: nobody waits the bound for it.
class PageThatSpokeLate : public ShellTest, public ::testing::WithParamInterface<Ending> {
 protected:
  PageThatSpokeLate() : ShellTest({"quillora"}, kOnlyWordsEndIt) {}
  void SetUp() override {
    start();
    app().emplace<app::AppStop>();
    page_says("main", "settled");
    open_window("document-1");
  }
  void TearDown() override { app::request_stop(app()); }
  auto pagehides() { return std::ranges::count(evals("document-1"), std::string(app::host_events::kPageHide)); }
};

TEST_P(PageThatSpokeLate, IsAskedAgainAndItsAnswerEndsTheHandOver) {
  if (GetParam().close) {
    EXPECT_FALSE(harness_.fire_close("document-1"));
  } else {
    harness_.fire_exit_request();
    page_says("main", "nothing-to-save");
  }
  ASSERT_EQ(pagehides(), 1);
  page_says("document-1", "settled");
  EXPECT_EQ(pagehides(), 2) << "it may not have listened when the first came";
  page_says("document-1", "nothing-to-save");
  ASSERT_TRUE(wait([&] { return GetParam().close ? !alive("document-1") : harness_.ended(); }));
}

INSTANTIATE_TEST_SUITE_P(CloseAndQuit, PageThatSpokeLate,
                         ::testing::Values(Ending{"Close", true}, Ending{"Quit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::test
