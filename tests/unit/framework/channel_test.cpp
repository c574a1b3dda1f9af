#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/backend.h"
#include "framework/headless/harness.h"
#include "support/eventually.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using nlohmann::ordered_json;

class ChannelTest : public ::testing::Test {
 protected:
  ChannelTest() : harness_(AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt})) {
    harness_.start();
    window_ = *harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
    id_ = harness_.create_channel("main");
    channel_ = *window_.channel(id_);
  }

  std::vector<ordered_json> received() const { return harness_.channel_messages("main", id_); }

  Harness harness_;
  Window window_;
  std::string id_;
  Channel channel_;
};

TEST_F(ChannelTest, MessagesFromSeveralThreadsArriveInSendOrder) {
  // Each sender's own messages stay in order; all of them arrive.
  std::vector<std::thread> senders;
  for (int sender = 0; sender < 4; ++sender) {
    senders.emplace_back([this, sender] {
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(channel_.send(ordered_json{{"s", sender}, {"i", i}}));
    });
  }
  for (auto& thread : senders) thread.join();
  // And one from the main thread, which must not jump the queue.
  ASSERT_TRUE(channel_.send(ordered_json{{"s", 9}, {"i", 0}}));
  harness_.pump();
  auto messages = received();
  ASSERT_EQ(messages.size(), 201u);
  std::vector<int> next(4, 0);
  for (std::size_t k = 0; k + 1 < messages.size(); ++k) {
    int sender = messages[k]["s"];
    ASSERT_EQ(messages[k]["i"], next[static_cast<std::size_t>(sender)]++);
  }
  EXPECT_EQ(messages.back(), (ordered_json{{"s", 9}, {"i", 0}}));
}

TEST_F(ChannelTest, NavigationClosesTheChannelAndDropsWhatWasStillQueued) {
  ASSERT_TRUE(channel_.send("before"));
  harness_.pump();
  ASSERT_TRUE(channel_.send("queued when the page left"));
  harness_.fire_page_load("main", PageLoadPhase::Started, "quillora://localhost/index.html?start=home");
  harness_.pump();
  EXPECT_EQ(received(), std::vector<ordered_json>{"before"});
  EXPECT_FALSE(channel_.is_open());
  auto sent = channel_.send("after");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "closed");
}

TEST_F(ChannelTest, MessagesOutliveTheSenderThatQueuedThem) {
  {
    Channel short_lived = *window_.channel(harness_.create_channel("main"));
    std::string id = short_lived.id();
    std::thread([short_lived]() { ASSERT_TRUE(short_lived.send("last words")); }).join();
    short_lived = Channel();
    harness_.pump();
    EXPECT_EQ(harness_.channel_messages("main", id), std::vector<ordered_json>{"last words"});
  }
}

TEST_F(ChannelTest, FinishedLoadDoesNotCloseIt) {
  harness_.fire_page_load("main", PageLoadPhase::Finished, "quillora://localhost/index.html");
  EXPECT_TRUE(channel_.send("still here"));
}

TEST_F(ChannelTest, DestroyedWindowClosesTheChannel) {
  ASSERT_TRUE(window_.destroy());
  EXPECT_FALSE(channel_.send("x"));
}

TEST_F(ChannelTest, PageDroppingTheChannelClosesOnlyThatOne) {
  std::string other_id = harness_.create_channel("main");
  Channel other = *window_.channel(other_id);
  harness_.drop_channel("main", id_);
  EXPECT_FALSE(channel_.send("x"));
  EXPECT_TRUE(other.send("y"));
  harness_.pump();
  EXPECT_EQ(harness_.channel_messages("main", other_id), std::vector<ordered_json>{"y"});
}

TEST_F(ChannelTest, EndOfTheApplicationClosesIt) {
  harness_.app().exit(0);
  harness_.pump();
  EXPECT_FALSE(channel_.send("x"));
}

TEST_F(ChannelTest, CountsMessagesThePageHasNotEvaluatedYet) {
  harness_.backend().hold_channel_delivery(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel_.send(i));
  EXPECT_EQ(channel_.undelivered(), 3u) << "queued for the main thread";
  harness_.pump();
  EXPECT_EQ(channel_.undelivered(), 3u) << "handed to the page, not evaluated";
  EXPECT_TRUE(received().empty());
  harness_.backend().release_channel_messages();
  EXPECT_EQ(channel_.undelivered(), 0u);
  EXPECT_EQ(received(), (std::vector<ordered_json>{0, 1, 2}));
  harness_.backend().hold_channel_delivery(false);
  ASSERT_TRUE(channel_.send(3));
  harness_.pump();
  EXPECT_EQ(channel_.undelivered(), 0u);
}

TEST_F(ChannelTest, MessagesLostWithThePageAreNoLongerCounted) {
  ASSERT_TRUE(channel_.send("queued when the page left"));
  EXPECT_EQ(channel_.undelivered(), 1u);
  harness_.fire_page_load("main", PageLoadPhase::Started, "quillora://localhost/index.html");
  harness_.pump();
  EXPECT_EQ(channel_.undelivered(), 0u);
}

// Waiting messages go to the page together, a bounded batch per
// evaluation; each arrives once and in order, also when the page removes
// the channel part-way through a batch, and the count of messages the page
// has not taken returns to 0.
TEST_F(ChannelTest, WaitingMessagesGoInBatches) {
  constexpr std::size_t kBatch = kChannelBatchMessages;
  struct Case {
    const char* name;
    std::size_t sent;
    std::optional<std::size_t> page_drops_after;
    std::size_t received;
    std::vector<std::size_t> batches;
  };
  const std::vector<Case> cases = {
      {"one message", 1, std::nullopt, 1, {1}},
      {"a burst larger than a batch", 2 * kBatch + 5, std::nullopt, 2 * kBatch + 5, {kBatch, kBatch, 5}},
      {"the channel dropped mid-batch", 2 * kBatch + 5, kBatch + 6, kBatch + 6, {kBatch, kBatch}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = harness_.create_channel("main");
    Channel channel = *window_.channel(id);
    if (c.page_drops_after) harness_.backend().drop_channel_after(id, *c.page_drops_after);
    for (std::size_t i = 0; i < c.sent; ++i) ASSERT_TRUE(channel.send(ordered_json{{"i", i}}));
    EXPECT_EQ(channel.undelivered(), c.sent);
    harness_.pump();

    auto messages = harness_.channel_messages("main", id);
    ASSERT_EQ(messages.size(), c.received);
    for (std::size_t i = 0; i < messages.size(); ++i) ASSERT_EQ(messages[i], (ordered_json{{"i", i}})) << i;
    EXPECT_EQ(harness_.backend().window_state("main")->channel_batches[id], c.batches);
    EXPECT_EQ(channel.undelivered(), 0u);
    EXPECT_EQ(channel.is_open(), !c.page_drops_after);
  }
}

// The page has at most kChannelEvaluationsInFlight evaluations in hand;
// what arrives while it runs them waits and then goes in one batch.
TEST_F(ChannelTest, MessagesSentWhileTheEvaluationRunsGoTogetherInTheNext) {
  static_assert(kChannelEvaluationsInFlight == 1, "the batches below assume one evaluation in flight");
  harness_.backend().hold_channel_delivery(true);
  ASSERT_TRUE(channel_.send(0));
  harness_.pump();
  ASSERT_TRUE(channel_.send(1));
  harness_.pump();
  for (int i = 2; i < 5; ++i) ASSERT_TRUE(channel_.send(i));
  harness_.pump();
  EXPECT_EQ(harness_.backend().window_state("main")->channel_batches[id_], (std::vector<std::size_t>{1}))
      << "no more evaluations in flight than allowed";
  EXPECT_EQ(channel_.undelivered(), 5u);
  harness_.backend().hold_channel_delivery(false);
  harness_.backend().release_channel_messages();
  harness_.pump();
  EXPECT_EQ(harness_.backend().window_state("main")->channel_batches[id_], (std::vector<std::size_t>{1, 4}));
  EXPECT_EQ(received(), (std::vector<ordered_json>{0, 1, 2, 3, 4}));
  EXPECT_EQ(channel_.undelivered(), 0u);
}

// A page that removes the channel during the evaluation in hand takes
// nothing of what waited meanwhile, and every message is settled.
TEST_F(ChannelTest, ChannelDroppedWithAnEvaluationInFlightTakesNothingMore) {
  harness_.backend().hold_channel_delivery(true);
  harness_.backend().drop_channel_after(id_, 1);
  ASSERT_TRUE(channel_.send(0));
  ASSERT_TRUE(channel_.send(1));
  harness_.pump();
  ASSERT_TRUE(channel_.send(2));
  harness_.pump();
  ASSERT_TRUE(channel_.send(3));
  harness_.pump();
  EXPECT_EQ(harness_.backend().window_state("main")->channel_batches[id_], (std::vector<std::size_t>{2}));
  EXPECT_EQ(channel_.undelivered(), 4u);
  harness_.backend().hold_channel_delivery(false);
  harness_.backend().release_channel_messages();
  harness_.pump();
  EXPECT_EQ(received(), std::vector<ordered_json>{0});
  EXPECT_EQ(channel_.undelivered(), 0u);
  EXPECT_FALSE(channel_.is_open());
}

// A listener that answers with a promise takes its messages in at its own
// pace: the messages after it wait in the page, and the channel's next
// delivery waits until the last promise of the one in hand has settled.
// Messages count as undelivered until then.
TEST_F(ChannelTest, ListenerPromiseHoldsTheNextDeliveryUntilItSettles) {
  auto& page = harness_.backend();
  page.answer_channel_with_promises(id_);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(channel_.send(i));
  harness_.pump();
  EXPECT_EQ(received(), std::vector<ordered_json>{0});
  ASSERT_TRUE(channel_.send(3));
  harness_.pump();
  EXPECT_EQ(page.window_state("main")->channel_batches[id_], (std::vector<std::size_t>{3}))
      << "a delivery started while the page's promise was pending";
  EXPECT_EQ(channel_.undelivered(), 4u);

  ASSERT_TRUE(page.settle_channel_promise(id_));
  EXPECT_EQ(received(), (std::vector<ordered_json>{0, 1}));
  ASSERT_TRUE(page.settle_channel_promise(id_));
  harness_.pump();
  EXPECT_EQ(received(), (std::vector<ordered_json>{0, 1, 2}));
  EXPECT_EQ(channel_.undelivered(), 4u) << "the last promise of the delivery is still pending";
  ASSERT_TRUE(page.settle_channel_promise(id_));
  EXPECT_EQ(channel_.undelivered(), 1u);
  harness_.pump();
  EXPECT_EQ(page.window_state("main")->channel_batches[id_], (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(received(), (std::vector<ordered_json>{0, 1, 2, 3}));

  // A listener that answers nothing again is delivered to at once.
  page.answer_channel_with_promises(id_, false);
  ASSERT_TRUE(page.settle_channel_promise(id_));
  EXPECT_FALSE(page.settle_channel_promise(id_));
  ASSERT_TRUE(channel_.send(4));
  harness_.pump();
  EXPECT_EQ(received().back(), 4);
  EXPECT_EQ(channel_.undelivered(), 0u);
}

bool readable(int fd) {
  pollfd entry{fd, POLLIN, 0};
  return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN) != 0;
}

// A sender that sleeps in poll() beside its own descriptors (a terminal's
// worker) is woken by the page taking messages, and by whatever ends the
// page's reading for good; it needs no clock to look again.
TEST(ChannelProgressTest, WatcherIsWokenWhenThePageTakesMessagesOrGoes) {
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string& channel)> progress;
  };
  const std::vector<Case> cases = {
      {"the page evaluates the delivery in hand",
       [](Harness& h, const std::string& id) {
         h.backend().answer_channel_with_promises(id, false);
         h.backend().release_channel_messages();
       }},
      {"the listener's last promise of the delivery settles",
       [](Harness& h, const std::string& id) {
         h.backend().release_channel_messages();
         h.backend().answer_channel_with_promises(id, false);
         ASSERT_TRUE(h.backend().settle_channel_promise(id));
       }},
      {"the window closes", [](Harness& h, const std::string&) { ASSERT_TRUE(h.fire_close("main")); }},
      {"the page reloads",
       [](Harness& h, const std::string&) {
         h.fire_page_load("main", PageLoadPhase::Started, "quillora://localhost/index.html");
       }},
      {"the page removes the channel", [](Harness& h, const std::string& id) { h.drop_channel("main", id); }},
      {"the application quits", [](Harness& h, const std::string&) { h.app().exit(0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt}));
    harness.start();
    Window window = *harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
    const std::string id = harness.create_channel("main");
    Channel channel = *window.channel(id);
    harness.backend().hold_channel_delivery(true);
    harness.backend().answer_channel_with_promises(id);
    ASSERT_TRUE(channel.send(0));
    ASSERT_TRUE(channel.send(1));
    harness.pump();

    const int fd = channel.watch_progress();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(readable(fd));
    ASSERT_TRUE(channel.send(2));
    harness.pump();
    EXPECT_FALSE(readable(fd)) << "a message queued is no progress";
    c.progress(harness, id);
    harness.pump();
    EXPECT_TRUE(readable(fd));
    // Watching again starts from now.
    if (channel.is_open()) {
      EXPECT_EQ(channel.watch_progress(), fd);
      EXPECT_FALSE(readable(fd));
    }
  }
}

// ---- the bound on what a channel holds ----------------------------------

// A sender streaming into a page that does not read is held at the bound
// (the channel's own count, not the process's memory, is what is bounded),
// and once the page reads again every message arrives, in order.
TEST_F(ChannelTest, SenderThatOutrunsThePageIsHeldAtTheBoundAndLosesNothing) {
  constexpr int kMessages = 100'000;
  const std::string padding(200, 'x');
  harness_.backend().hold_channel_delivery(true);
  std::atomic<int> sent{0};
  std::atomic<std::size_t> largest{0};
  std::atomic<bool> failed{false};
  std::thread producer([&] {
    for (int i = 0; i < kMessages; ++i) {
      if (!channel_.send(ordered_json{{"i", i}, {"text", padding}})) {
        failed = true;
        return;
      }
      sent = i + 1;
      largest = std::max(largest.load(), channel_.queued_bytes());
    }
  });
  // A hundred thousand messages take a minute under the sanitizer beside
  // other tests on a loaded machine; only a hang reaches these limits.
  constexpr auto kLimit = std::chrono::minutes(5);
  ASSERT_TRUE(harness_.run_until(
      [&] { return channel_.queued_bytes() >= kChannelQueueBytes || sent == kMessages; }, kLimit));
  EXPECT_LT(sent.load(), kMessages) << "the sender was not held back";

  // The page reads again: one evaluation at a time, as fast as it can.
  const bool all_taken = harness_.run_until(
      [&] {
        harness_.backend().release_channel_messages();
        return sent == kMessages && channel_.undelivered() == 0;
      },
      kLimit);
  producer.join();
  ASSERT_TRUE(all_taken);
  EXPECT_FALSE(failed.load());
  // One message may go past the bound: the one let in below it.
  const std::size_t one_message = ordered_json{{"i", kMessages}, {"text", padding}}.dump().size();
  EXPECT_LE(largest.load(), kChannelQueueBytes + one_message) << "bytes held for the page";
  EXPECT_EQ(channel_.queued_bytes(), 0u);
  const auto messages = received();
  ASSERT_EQ(messages.size(), static_cast<std::size_t>(kMessages));
  for (int i = 0; i < kMessages; ++i) ASSERT_EQ(messages[static_cast<std::size_t>(i)]["i"], i) << "message " << i;
}

// A sender held at the bound is let go, its send failing as closed, by
// whatever ends the page's reading for good: while the page evaluates a
// delivery, or while its listener's promise holds one.
TEST(ChannelBoundTest, HeldSenderIsLetGoWhenThePageCanNoLongerRead) {
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string& channel)> end;
  };
  const std::vector<Case> cases = {
      {"the window closes", [](Harness& h, const std::string&) { ASSERT_TRUE(h.fire_close("main")); }},
      {"the page reloads",
       [](Harness& h, const std::string&) {
         h.fire_page_load("main", PageLoadPhase::Started, "quillora://localhost/index.html");
       }},
      {"the page removes the channel", [](Harness& h, const std::string& id) { h.drop_channel("main", id); }},
      {"the application quits", [](Harness& h, const std::string&) { h.app().exit(0); }},
  };
  for (const auto& c : cases) {
    for (const bool promised : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(promised ? "held by the listener's promise" : "held by the evaluation");
      Harness harness(AppBuilder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt}));
      harness.start();
      Window window = *harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
      const std::string id = harness.create_channel("main");
      Channel channel = *window.channel(id);
      if (promised) {
        harness.backend().answer_channel_with_promises(id);
      } else {
        harness.backend().hold_channel_delivery(true);
      }

      std::atomic<bool> ended{false};
      std::string last_error;
      std::thread producer([&] {
        const std::string megabyte(1024 * 1024, 'x');
        for (;;) {
          auto sent = channel.send(megabyte);
          if (!sent) {
            last_error = sent.error();
            break;
          }
        }
        ended = true;
      });
      ASSERT_TRUE(harness.run_until([&] { return channel.queued_bytes() >= kChannelQueueBytes; }));
      // From the main thread a send never waits, full or not.
      EXPECT_TRUE(channel.send("from the main thread"));

      c.end(harness, id);
      const bool let_go = test::eventually([&] {
        harness.pump();
        return ended.load();
      });
      if (!let_go) {
        harness.backend().answer_channel_with_promises(id, false);
        harness.backend().release_channel_messages();
        (void)harness.backend().settle_channel_promise(id);
      }
      producer.join();
      EXPECT_TRUE(let_go) << "the sender still waited";
      EXPECT_EQ(last_error, "closed");
    }
  }
}

TEST_F(ChannelTest, BinaryValuesReachThePageAsArraysOfBytes) {
  ASSERT_TRUE(channel_.send(ordered_json{{"bytes", ordered_json::binary({104, 0, 255})},
                                         {"list", ordered_json::array({ordered_json::binary({})})}}));
  harness_.pump();
  EXPECT_EQ(received(), std::vector<ordered_json>{ordered_json::parse(R"({"bytes":[104,0,255],"list":[[]]})")});
}

TEST_F(ChannelTest, OnlyChannelIdsAreAccepted) {
  EXPECT_FALSE(window_.channel("not-a-channel"));
  EXPECT_FALSE(window_.channel("ipc-channel:"));
  EXPECT_FALSE(window_.channel("ipc-channel:12a"));
  EXPECT_TRUE(window_.channel("ipc-channel:12"));
  EXPECT_FALSE(Channel().send("x")) << "an empty channel is closed";
}

}  // namespace
}  // namespace quillora::framework
