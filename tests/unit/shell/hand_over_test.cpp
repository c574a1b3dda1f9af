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

class SecondRequest : public ShellTest, public ::testing::WithParamInterface<Ending> {
 protected:
  SecondRequest() : ShellTest({"quillora"}, kOnlyWordsEndIt) {}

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
    if (GetParam().close) {
      EXPECT_FALSE(harness_.fire_close("document-1")) << "a close goes on only once its hand-over let it";
    } else {
      harness_.fire_exit_request();
    }
  }
  // The first request's hand-over is under way: "pagehide" reached the page.
  void first_request() {
    request();
    ASSERT_TRUE(evaluated("document-1", app::host_events::kPageHide));
    if (!GetParam().close) page_says("main", "nothing-to-save");
  }
  bool gone() { return GetParam().close ? !alive("document-1") : harness_.ended(); }
  std::filesystem::path copy() const { return deck_.parent_path() / "talk (unsaved edits).vexa"; }
  std::vector<framework::headless::ShownDialog> questions() const { return backend().dialogs_shown(); }

  std::filesystem::path deck_;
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
