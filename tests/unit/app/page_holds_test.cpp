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
  states.set("document-1", PageState::Keep);
  states.set("document-2", PageState::Settled);
  auto outcome = states.settle({}, 0ms, {});
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_TRUE(states.settle({"document-2"}, 0ms, {}).kept.empty()) << "only the windows asked about";
  states.forget("document-1");
  EXPECT_EQ(states.state_of("document-1"), PageState::Settled);
}

TEST(PageStates, SettleWaitsForASaveInFlightAndSeesHowItEnded) {
  PageStates states;
  states.set("document-1", PageState::Saving);
  std::jthread page([&] {
    std::this_thread::sleep_for(50ms);
    states.set("document-1", PageState::Keep);
  });
  auto outcome = states.settle({"document-1"}, 60s, {});
  EXPECT_TRUE(outcome.still_saving.empty());
  EXPECT_THAT(outcome.kept, ElementsAre("document-1"));
  EXPECT_LT(outcome.waited, 30s);
}

TEST(PageStates, SettleIsBoundedAndNamesTheWindowsStillSaving) {
  PageStates states;
  states.set("document-1", PageState::Saving);
  auto outcome = states.settle({}, 30ms, {});
  EXPECT_THAT(outcome.still_saving, ElementsAre("document-1"));
  EXPECT_GE(outcome.waited, 30ms);
}

TEST(PageStates, TheApplicationsStopEndsTheWait) {
  PageStates states;
  states.set("document-1", PageState::Saving);
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto outcome = states.settle({}, 60s, stop.get_token());
  EXPECT_THAT(outcome.still_saving, ElementsAre("document-1"));
  EXPECT_LT(outcome.waited, 30s);
}

}  // namespace
}  // namespace quillora::app::page_holds
