#include "app/page_holds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quillora::app::page_holds {
namespace {

using ::testing::ElementsAre;

TEST(PageStates, AWindowWithoutAWordIsSettledAndAnEmptyListMeansEveryWindow) {
  PageStates states;
  EXPECT_EQ(states.state_of("document-1"), PageState::Settled);
  states.hear("document-1", Word::Keep);
  states.hear("document-2", Word::Settled);
  auto outcome = states.now({});
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_TRUE(states.now({"document-2"}).kept.empty()) << "only the windows asked about";
  states.forget("document-1");
  EXPECT_EQ(states.state_of("document-1"), PageState::Settled);
}

TEST(PageStates, ASaveInFlightIsNamedUntilItEndsAndHowItEndedIsSeen) {
  PageStates states;
  states.hear("document-1", Word::Saving);
  EXPECT_THAT(states.now({}).still_saving, ElementsAre("document-1"));
  EXPECT_THAT(states.now({}).unhanded, ElementsAre("document-1")) << "it handed over no text";
  states.hear("document-1", Word::Keep);
  auto outcome = states.now({"document-1"});
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
}


// After "pagehide" the wait lasts until each page that ever spoke has
// answered, whatever it said before; a page that never spoke is not
// waited for.
struct AnswerCase {
  const char* name;
  // Said before "pagehide" and after it, in order.
  std::vector<Word> before;
  std::vector<Word> after;
  bool still_saving;
  bool kept;
};

class Answer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answer, TheWaitEndsOnlyWithThePagesLastWord) {
  const AnswerCase& c = GetParam();
  PageStates states;
  for (Word word : c.before) states.hear("document-1", word);
  // By name, as the hand-over asks (every window's at a quit).
  states.ask({"document-1"});
  for (Word word : c.after) states.hear("document-1", word);
  auto outcome = states.now({"document-1"});
  EXPECT_EQ(!outcome.still_saving.empty(), c.still_saving);
  EXPECT_EQ(!outcome.kept.empty(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Answer,
    ::testing::Values(
        AnswerCase{"Silent", {Word::Settled}, {}, true, false},
        // The end of a save asked for before the hand-over is no answer.
        AnswerCase{"EarlierSaveEnds", {Word::Saving}, {Word::Settled}, true, false},
        AnswerCase{"NothingToSave", {Word::Settled}, {Word::NothingToSave}, false, false},
        AnswerCase{"SavingThenSaved", {Word::Settled}, {Word::Saving, Word::Settled, Word::Saved}, false, false},
        AnswerCase{"SavingOnly", {Word::Settled}, {Word::Saving}, true, false},
        AnswerCase{"Failed", {Word::Settled}, {Word::Saving, Word::Keep, Word::Failed}, false, true},
        // An answer while an earlier save still runs: that save is waited for.
        AnswerCase{"AnsweredWhileAnEarlierSaveRuns", {Word::Saving}, {Word::NothingToSave}, true, false},
        AnswerCase{"NeverSpoke", {}, {}, false, false},
        // Its first word was still on its way when "pagehide" was sent: it
        // owes the answer from that word on.
        AnswerCase{"FirstWordHeardAfterTheAsk", {}, {Word::Settled}, true, false},
        AnswerCase{"FirstWordIsTheAnswer", {}, {Word::NothingToSave}, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PageStates, TheHandedTextStaysUntilThePagesLastWord) {
  PageStates states;
  states.hear("document-1", Word::Settled);
  states.ask({"document-1"});
  states.hear("document-1", Word::Saving, "mine");
  states.hear("document-1", Word::Settled);
  EXPECT_EQ(states.handed_text("document-1"), "mine") << "the save's end is not the page's answer";
  states.hear("document-1", Word::Saved);
  EXPECT_EQ(states.handed_text("document-1"), std::nullopt);
  states.hear("document-1", Word::Saving, "again");
  states.forget("document-1");
  EXPECT_EQ(states.handed_text("document-1"), std::nullopt);
}

// A page asked before it was heard may not have listened yet: its first
// word says whether it must be asked again.
TEST(PageStates, APageAskedBeforeItSpokeIsAskedAgainUnlessItsFirstWordAnswers) {
  PageStates states;
  states.ask({"document-1", "document-2"});
  EXPECT_TRUE(states.hear("document-1", Word::Settled).ask_again);
  EXPECT_FALSE(states.hear("document-1", Word::Saving).ask_again) << "only its first word";
  EXPECT_FALSE(states.hear("document-2", Word::NothingToSave).ask_again);
  EXPECT_FALSE(states.hear("document-3", Word::Settled).ask_again) << "never asked";
}

TEST(PageStates, AQuietPageOwesItsAnswerUntilItGivesIt) {
  PageStates states;
  states.hear("document-1", Word::Settled);
  states.ask({});
  EXPECT_THAT(states.now({}).still_saving, ElementsAre("document-1"));
  states.hear("document-1", Word::NothingToSave);
  EXPECT_TRUE(states.now({}).still_saving.empty());
}

// A text is kept beside its deck once: taken by a cut save, it is not
// handed out again when the page then ends, and the page still counts as
// one that handed its text over.
TEST(PageStates, AHandedTextIsGivenToBeKeptOnce) {
  PageStates states;
  states.hear("document-1", Word::Settled);
  states.ask({"document-1"});
  states.hear("document-1", Word::Saving, "mine");
  EXPECT_EQ(states.text_to_keep("document-1"), "mine");
  EXPECT_EQ(states.text_to_keep("document-1"), std::nullopt);
  EXPECT_THAT(states.now({}).still_saving, ElementsAre("document-1"));
  EXPECT_TRUE(states.now({}).unhanded.empty());
  auto left = states.end_page("document-1");
  EXPECT_EQ(left.text, std::nullopt) << "kept already";
  EXPECT_FALSE(left.unhanded);
  // A later hand-over's text is a text of its own.
  states.hear("document-1", Word::Settled);
  states.ask({"document-1"});
  states.hear("document-1", Word::Saving, "again");
  EXPECT_EQ(states.text_to_keep("document-1"), "again");
}

// What a page leaves as it ends: the text it handed over and has not said
// the end of, or the word that it had edits nothing holds.
struct EndCase {
  const char* name;
  std::vector<Word> before;  // said before "pagehide"
  bool asked;
  std::vector<Word> after;  // said after it
  std::optional<std::string> text;
  std::optional<std::string> left_text;
  bool unhanded;
};

class PageEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(PageEnds, LeavesWhatItHandedOverOrSaysItHadNone) {
  const EndCase& c = GetParam();
  PageStates states;
  for (Word word : c.before) states.hear("document-1", word);
  if (c.asked) states.ask({"document-1"});
  for (Word word : c.after) states.hear("document-1", word, word == Word::Saving ? c.text : std::nullopt);
  auto left = states.end_page("document-1");
  EXPECT_EQ(left.text, c.left_text);
  EXPECT_EQ(left.unhanded, c.unhanded);
  EXPECT_FALSE(states.speaks("document-1")) << "what it said goes with it";
  EXPECT_TRUE(states.now({}).still_saving.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageEnds,
    ::testing::Values(EndCase{"HandedItsTextAndSaves", {Word::Settled}, true, {Word::Saving}, "mine", "mine", false},
                      EndCase{"HandedItsTextAndTheSaveEnded", {Word::Settled}, true, {Word::Saving, Word::Settled},
                              "mine", "mine", false},
                      EndCase{"OwedItsAnswer", {Word::Settled}, true, {}, std::nullopt, std::nullopt, true},
                      EndCase{"SavedBeforeItEnded", {Word::Settled}, true, {Word::Saving, Word::Settled, Word::Saved}, "mine",
                              std::nullopt, false},
                      EndCase{"NothingToSave", {Word::Settled}, true, {Word::NothingToSave}, std::nullopt,
                              std::nullopt, false},
                      EndCase{"CouldNotWriteItsEdits", {Word::Settled}, true, {Word::Saving, Word::Failed}, "mine",
                              std::nullopt, true},
                      EndCase{"AnOrdinarySaveInFlight", {Word::Saving}, false, {}, std::nullopt, std::nullopt, true},
                      EndCase{"SettledAndNotAsked", {Word::Settled}, false, {}, std::nullopt, std::nullopt, false},
                      EndCase{"NeverSpoke", {}, false, {}, std::nullopt, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillora::app::page_holds
