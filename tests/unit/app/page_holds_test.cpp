#include "app/page_holds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace quillora::app::page_holds {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

TEST(PageStates, AWindowWithoutAWordIsSettledAndAnEmptyListMeansEveryWindow) {
  PageStates states;
  EXPECT_EQ(states.state_of("document-1"), PageState::Settled);
  states.hear("document-1", Word::Keep);
  states.hear("document-2", Word::Settled);
  auto outcome = states.settle({}, 0ms, {});
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_TRUE(states.settle({"document-2"}, 0ms, {}).kept.empty()) << "only the windows asked about";
  states.forget("document-1");
  EXPECT_EQ(states.state_of("document-1"), PageState::Settled);
}

TEST(PageStates, SettleWaitsForASaveInFlightAndSeesHowItEnded) {
  PageStates states;
  states.hear("document-1", Word::Saving);
  std::jthread page([&] {
    std::this_thread::sleep_for(50ms);
    states.hear("document-1", Word::Keep);
  });
  auto outcome = states.settle({"document-1"}, 60s, {});
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
  EXPECT_LT(outcome.waited, 30s);
}

TEST(PageStates, SettleIsBoundedAndNamesTheWindowsStillSaving) {
  PageStates states;
  states.hear("document-1", Word::Saving);
  auto outcome = states.settle({}, 30ms, {});
  EXPECT_THAT(outcome.still_saving, ElementsAre("document-1"));
  EXPECT_GE(outcome.waited, 30ms);
}

TEST(PageStates, TheApplicationsStopEndsTheWait) {
  PageStates states;
  states.hear("document-1", Word::Saving);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto outcome = states.settle({}, 60s, stop.get_token());
  EXPECT_THAT(outcome.still_saving, ElementsAre("document-1"));
  EXPECT_LT(outcome.waited, 30s);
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
  auto outcome = states.settle({"document-1"}, 0ms, {});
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

TEST(PageStates, ASilentPageIsWaitedForUntilItAnswers) {
  PageStates states;
  states.hear("document-1", Word::Settled);
  states.ask({});
  std::jthread page([&] {
    std::this_thread::sleep_for(50ms);
    states.hear("document-1", Word::NothingToSave);
  });
  auto outcome = states.settle({}, 60s, {});
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_LT(outcome.waited, 30s);
}

}  // namespace
}  // namespace quillora::app::page_holds
