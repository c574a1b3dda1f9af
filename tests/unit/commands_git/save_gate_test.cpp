/*
 * Checks how saves and pulls of one repository keep out of each other's way. A save runs from
 * begin_save until its ticket is given to end_save, and a pull holds the repository until the
 * object from hold_for_pull is destroyed. Calls expected to wait run in std::async, and a zero
 * wait_for shows that they have not returned yet. The later tests cover the other ways a wait
 * ends: the time bound, a window or page that goes, and a stop request.
 */
#include "commands_git/save_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>

namespace quillora::commands_git {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reports each window as still there, so a pull cannot pass over a save on the ground that its
// window has closed.
const SaveGate::Alive kEveryWindow = [](std::string_view) { return true; };

// "/rr/deck.vexa" begins with the text "/r", but its first component is "rr", so it is not below.
// A root counts as below itself, and a slash at its end makes no difference.
TEST(LiesBelow, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* root;
    bool below;
  };
  const Case cases[] = {
      {"/r/deck.vexa", "/r", true},      {"/r/a/b/deck.vexa", "/r/", true}, {"/r", "/r", true},
      {"/rr/deck.vexa", "/r", false},    {"/other/deck.vexa", "/r", false}, {"/r", "/r/a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(lies_below(c.path, c.root), c.below) << c.path << " below " << c.root;
}

TEST(SaveGate, ASaveWaitsForThePullOfItsRepositoryOnly) {
  SaveGate gate;
  auto hold = gate.hold_for_pull("/r", {}, 30s, kEveryWindow);
  ASSERT_TRUE(hold.has_value()) << hold.error();

  // Elsewhere: at once.
  auto elsewhere = gate.begin_save(gate.page_of("w2"), "/other/deck.vexa", {});
  ASSERT_TRUE(elsewhere.has_value());
  gate.end_save(*elsewhere);

  auto inside =
      std::async(std::launch::async, [&] { return gate.begin_save(gate.page_of("w1"), "/r/talks/deck.vexa", {}); });
  EXPECT_EQ(inside.wait_for(0s), std::future_status::timeout) << "a save started inside a pull";
  { auto ended = std::move(*hold); }
  // The hold was moved into a local whose scope has just closed, and that destruction is what lets
  // the waiting save start.
  auto ticket = inside.get();
  ASSERT_TRUE(ticket.has_value()) << ticket.error();
  gate.end_save(*ticket);
}

// The 120 seconds are far more than the test needs, so the pull is let through by end_save and not
// by its time running out.
TEST(SaveGate, APullWaitsForTheSaveRunningAndHoldsOnceItEnds) {
  SaveGate gate;
  auto ticket = gate.begin_save(gate.page_of("w1"), "/r/deck.vexa", {});
  ASSERT_TRUE(ticket.has_value());
  auto pull = std::async(std::launch::async, [&] { return gate.hold_for_pull("/r", {}, 120s, kEveryWindow); });
  EXPECT_EQ(pull.wait_for(0s), std::future_status::timeout) << "a pull went ahead of a save in flight";
  gate.end_save(*ticket);
  auto hold = pull.get();
  ASSERT_TRUE(hold.has_value()) << hold.error();
  // Held: the next save of the repository waits again.
  auto next = std::async(std::launch::async, [&] { return gate.begin_save(gate.page_of("w1"), "/r/deck.vexa", {}); });
  EXPECT_EQ(next.wait_for(0s), std::future_status::timeout);
  { auto ended = std::move(*hold); }
  ASSERT_TRUE(next.get().has_value());
}

TEST(SaveGate, APullRefusesNamingTheDeckWhenTheSaveDoesNotEnd) {
  SaveGate gate;
  // The ticket is dropped without end_save. That does not end the save, as the refusal below
  // shows.
  ASSERT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/talk.vexa", {}).has_value());
  // The save never ends: whatever the bound, the pull refuses.
  auto refused = gate.hold_for_pull("/r", {}, 50ms, kEveryWindow);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(),
            "talk.vexa is still being saved, and a pull now could overwrite it. Pull again once the save has ended.");
  // The refusal let the repository go: a save starts at once.
  EXPECT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/talk.vexa", {}).has_value());
}

// The dropped ticket leaves this save open too, but the predicate answers false for "closed", so
// the pull does not count it.
TEST(SaveGate, TheSaveOfAWindowThatIsGoneIsNotWaitedFor) {
  SaveGate gate;
  ASSERT_TRUE(gate.begin_save(gate.page_of("closed"), "/r/talk.vexa", {}).has_value());
  auto hold = gate.hold_for_pull("/r", {}, 120s, [](std::string_view label) { return label != "closed"; });
  EXPECT_TRUE(hold.has_value());
}

// A page that reloads, whose web process ends, or whose window goes ends
// none of its saves: they end with it, and a pull goes ahead at once.
TEST(SaveGate, ThePageThatEndsTakesItsSavesWithIt) {
  SaveGate gate;
  ASSERT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/talk.vexa", {}).has_value());
  ASSERT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/notes.vexa", {}).has_value());
  auto other = gate.begin_save(gate.page_of("w2"), "/r/other.vexa", {});
  ASSERT_TRUE(other.has_value());
  // Ends both saves of "w1" in one call. The save of "w2" is untouched and needs its own end_save
  // before the pull can hold.
  gate.page_ended("w1");
  gate.end_save(*other);
  // With a bound of 0 ms there is no time to wait, so one save left over would turn this into a
  // refusal.
  auto hold = gate.hold_for_pull("/r", {}, 0ms, kEveryWindow);
  EXPECT_TRUE(hold.has_value()) << hold.error();
}

TEST(SaveGate, APullWaitingForASaveGoesOnWhenItsPageEnds) {
  SaveGate gate;
  ASSERT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/talk.vexa", {}).has_value());
  auto pull = std::async(std::launch::async, [&] { return gate.hold_for_pull("/r", {}, 120s, kEveryWindow); });
  EXPECT_EQ(pull.wait_for(0s), std::future_status::timeout);
  // The pull is already waiting here, so ending the page has to wake it as well as drop the save.
  gate.page_ended("w1");
  auto hold = pull.get();
  EXPECT_TRUE(hold.has_value()) << hold.error();
}

// The page asked while a pull held its repository and reloaded before the
// pull ended: its save starts for nobody, and the window's next page saves
// as ever.
TEST(SaveGate, ASaveAskedForByAPageThatEndedWhileItWaitedIsRefused) {
  SaveGate gate;
  auto hold = gate.hold_for_pull("/r", {}, 30s, kEveryWindow);
  ASSERT_TRUE(hold.has_value());
  // Taken before the task starts, so that it stands for the page that asked. Calling page_of
  // inside the task could happen after page_ended and would then name the window's next page.
  const SaveGate::Page asked = gate.page_of("w1");
  auto save = std::async(std::launch::async, [&] { return gate.begin_save(asked, "/r/talk.vexa", {}); });
  EXPECT_EQ(save.wait_for(0s), std::future_status::timeout);
  gate.page_ended("w1");
  // The pull still holds the repository at this point, so it is the end of the page that wakes the
  // save.
  auto refused = save.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "The page that asked for the save is gone.");
  { auto ended = std::move(*hold); }
  // The refused save has left nothing behind: a pull with no time to wait gets its hold.
  auto again = gate.hold_for_pull("/r", {}, 0ms, kEveryWindow);
  EXPECT_TRUE(again.has_value()) << again.error();
  { auto ended = std::move(*again); }
  EXPECT_TRUE(gate.begin_save(gate.page_of("w1"), "/r/talk.vexa", {}).has_value());
}

TEST(SaveGate, QuittingEndsTheWaits) {
  SaveGate gate;
  std::stop_source quit;
  auto hold = gate.hold_for_pull("/r", {}, 30s, kEveryWindow);
  ASSERT_TRUE(hold.has_value());
  auto save = std::async(std::launch::async,
                         [&] { return gate.begin_save(gate.page_of("w1"), "/r/deck.vexa", quit.get_token()); });
  // Waits behind the first pull, which keeps its hold to the end of the test, so neither waiting
  // call can return because the repository came free.
  auto pull = std::async(std::launch::async, [&] { return gate.hold_for_pull("/r", quit.get_token(), 120s, kEveryWindow); });
  quit.request_stop();
  EXPECT_FALSE(save.get().has_value());
  auto second = pull.get();
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "The pull was stopped.");
}

}  // namespace
}  // namespace quillora::commands_git
