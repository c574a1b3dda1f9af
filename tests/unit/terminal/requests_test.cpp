#include "terminal/requests.h"

#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace quillora::terminal {
namespace {

using namespace std::chrono_literals;

TEST(RequestQueue, HoldsSixteenRefusesTheSeventeenthAndClosesWithItsWorker) {
  RequestQueue queue;
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(queue.push(WriteRequest{{std::uint8_t(i)}})) << i;
  EXPECT_EQ(queue.push(WriteRequest{{99}}).error(), "busy");
  // Taken in order; the refused one was discarded.
  for (int i = 0; i < 16; ++i) {
    auto taken = queue.try_pop();
    ASSERT_TRUE(std::holds_alternative<Request>(taken));
    EXPECT_EQ(std::get<WriteRequest>(std::get<Request>(taken)).bytes, std::vector<std::uint8_t>{std::uint8_t(i)});
  }
  EXPECT_TRUE(std::holds_alternative<RequestQueue::Empty>(queue.try_pop()));
  queue.close_receiver();
  EXPECT_EQ(queue.push(WriteRequest{{1}}).error(), "closed");
}

TEST(RequestQueue, TheWorkerStillTakesWhatWasQueuedBeforeTheSenderWent) {
  RequestQueue queue;
  ASSERT_TRUE(queue.push(ResizeRequest{{10, 20}}));
  queue.close_sender();
  EXPECT_TRUE(std::holds_alternative<Request>(queue.try_pop()));
  EXPECT_TRUE(std::holds_alternative<RequestQueue::Disconnected>(queue.try_pop()));
}

// An idle worker sleeps on the queue's descriptor: whatever it must look
// at (a request, the sender gone, a stop) makes it readable, and the look
// makes it quiet again, so that only something after the look wakes it.
TEST(RequestQueue, ItsDescriptorWakesTheWorkerForWhatCameSinceItsLastLook) {
  RequestQueue queue;
  ASSERT_GE(queue.wake_fd(), 0);
  auto readable = [&] {
    pollfd entry{queue.wake_fd(), POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLIN) != 0;
  };
  EXPECT_FALSE(readable());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.push(WriteRequest{{1}}));
  EXPECT_TRUE(readable());
  queue.clear_wake();
  EXPECT_FALSE(readable()) << "two pushes need one look";
  queue.wake();
  EXPECT_TRUE(readable());
  queue.clear_wake();
  queue.close_sender();
  EXPECT_TRUE(readable());
}

TEST(LaunchReply, TheWorkerOrTheWaiterWinsNeverBoth) {
  {
    LaunchReply reply;  // the waiter gives up first: the worker must not type
    EXPECT_EQ(reply.wait(1ms).error(), "busy");
    EXPECT_FALSE(reply.accept());
  }
  {
    LaunchReply reply;  // the worker accepts first: a late give-up changes nothing
    EXPECT_TRUE(reply.accept());
    reply.give_up();
    EXPECT_TRUE(reply.wait(0ms).has_value());
  }
  {
    LaunchReply reply;
    reply.refuse("busy");
    EXPECT_FALSE(reply.accept());
    EXPECT_EQ(reply.wait(0ms).error(), "busy");
  }
}

// A claimed launch is under way at the shell, and the worker answers it
// within its own bound; the waiter's time-out holds all the same: a launch
// still unanswered then is "busy", and the worker can no longer type it.
TEST(LaunchReply, TheWaitersTimeOutHoldsForAClaimedLaunchToo) {
  {
    LaunchReply reply;
    ASSERT_TRUE(reply.claim());
    EXPECT_EQ(reply.wait(0ms).error(), "busy");
    EXPECT_FALSE(reply.accept());
  }
  {
    LaunchReply reply;
    ASSERT_TRUE(reply.claim());
    reply.refuse("not-at-prompt");
    EXPECT_EQ(reply.wait(0ms).error(), "not-at-prompt");
  }
  {
    LaunchReply reply;
    ASSERT_TRUE(reply.claim());
    EXPECT_TRUE(reply.accept());
    EXPECT_TRUE(reply.wait(0ms).has_value());
  }
  {
    LaunchReply reply;
    ASSERT_TRUE(reply.claim());
    reply.give_up();  // the application quits
    EXPECT_FALSE(reply.accept());
    EXPECT_EQ(reply.wait(0ms).error(), "busy");
  }
  {
    LaunchReply reply;  // given up before the claim: nothing is under way
    EXPECT_EQ(reply.wait(0ms).error(), "busy");
    EXPECT_FALSE(reply.claim());
  }
}

TEST(LaunchReply, AnAnswerWakesTheWaiterAtOnce) {
  LaunchReply reply;
  // The pause is deliberate: on most runs the answer comes while the wait
  // is under way; one that comes first must be seen just the same.
  std::thread worker([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(reply.accept());
  });
  auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(reply.wait(30s).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  worker.join();
}

TEST(LaunchReply, ATicketDroppedUnansweredSaysBusy) {
  auto reply = std::make_shared<LaunchReply>();
  std::optional<LaunchReply::Result> heard;
  reply->on_settled([&](LaunchReply::Result result) { heard = std::move(result); });
  { LaunchTicket ticket(reply); }
  ASSERT_TRUE(heard.has_value());
  EXPECT_EQ(heard->error(), "busy");
}

TEST(LaunchReply, ASettledCallbackHearsTheWorkerOrTheGiveUpOnce) {
  for (bool accepted_first : {true, false}) {
    LaunchReply reply;
    int calls = 0;
    std::optional<LaunchReply::Result> heard;
    reply.on_settled([&](LaunchReply::Result result) {
      ++calls;
      heard = std::move(result);
    });
    if (accepted_first) {
      EXPECT_TRUE(reply.accept());
      reply.give_up();
      EXPECT_TRUE(heard->has_value());
    } else {
      reply.give_up();
      EXPECT_FALSE(reply.accept());
      EXPECT_EQ(heard->error(), "busy");
    }
    EXPECT_EQ(calls, 1);
  }
}

}  // namespace
}  // namespace quillora::terminal
