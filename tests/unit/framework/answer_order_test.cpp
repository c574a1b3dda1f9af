// A page call's answer never overtakes the channel messages its window was
// given before it: a page that sees a turn's answer has seen the turn's
// events, however slowly it takes them in.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/app.h"
#include "framework/core/request.h"
#include "framework/headless/harness.h"

namespace quillora::framework {
namespace {

using headless::Harness;
using headless::PendingCall;
using nlohmann::json;
using nlohmann::ordered_json;

// A dispatcher that knows "later": it keeps the responder for the test,
// which sends what it likes first and then settles the call.
class AnswerOrder : public ::testing::Test {
 protected:
  AnswerOrder() : harness_(make_builder()) {
    harness_.start();
    main_ = *harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
    other_ = *harness_.app().create_window({.label = "other", .url = WindowUrl::embedded("index.html")});
  }

  AppBuilder make_builder() {
    AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.invoke_handler([this](Request& request) {
      if (request.command != "later") return false;
      kept_.push_back(std::move(request.responder));
      return true;
    });
    return builder;
  }

  // A call of `label` whose responder the test now holds.
  PendingCall call(const std::string& label = "main") {
    PendingCall pending = harness_.invoke(label, "later");
    EXPECT_EQ(kept_.size(), 1u);
    return pending;
  }

  // Settles the kept call, on the main thread or on one of its own.
  void answer(bool on_a_thread) {
    Responder responder = std::move(kept_.back());
    kept_.pop_back();
    if (on_a_thread) {
      std::thread([responder = std::move(responder)]() mutable { std::move(responder).resolve("done"); }).join();
    } else {
      std::move(responder).resolve("done");
    }
    harness_.pump();
  }

  Channel channel(Window& window, std::string* id = nullptr) {
    const std::string made = harness_.create_channel(window.label());
    if (id != nullptr) *id = made;
    return *window.channel(made);
  }

  Harness harness_;
  Window main_;
  Window other_;
  std::vector<Responder> kept_;
};

// The page takes the messages late, in either way a page can: its
// evaluation is slow, or its listener answers each message with a promise
// it settles later. Until the last message sent before the answer is in,
// the answer waits, whichever thread settled the call.
TEST_F(AnswerOrder, TheAnswerWaitsForTheMessagesSentBeforeIt) {
  struct Case {
    const char* name;
    bool promises;
    bool on_a_thread;
  };
  const Case cases[] = {
      {"slow evaluation, settled on the main thread", false, false},
      {"slow evaluation, settled on a worker", false, true},
      {"listener promises, settled on the main thread", true, false},
      {"listener promises, settled on a worker", true, true},
  };
  constexpr int kMessages = 5;
  // What the page took in the cases before, on channels of their own.
  std::size_t earlier = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id;
    Channel events = channel(main_, &id);
    auto& page = harness_.backend();
    if (c.promises) {
      page.answer_channel_with_promises(id);
    } else {
      page.hold_channel_delivery(true);
    }
    PendingCall pending = call();
    std::thread([&] {
      for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(events.send(i));
    }).join();
    answer(c.on_a_thread);
    EXPECT_FALSE(pending.settled()) << "the answer went before any message was taken";

    if (c.promises) {
      for (int taken = 1; taken < kMessages; ++taken) {
        ASSERT_TRUE(page.settle_channel_promise(id));
        harness_.pump();
        EXPECT_FALSE(pending.settled()) << "the answer went with " << taken << " of " << kMessages << " taken";
      }
      ASSERT_TRUE(page.settle_channel_promise(id));
      page.answer_channel_with_promises(id, false);
    } else {
      page.hold_channel_delivery(false);
      page.release_channel_messages();
    }
    harness_.pump();
    ASSERT_TRUE(pending.settled());
    EXPECT_EQ(pending.answer(), (IpcAnswer{true, "done"}));
    EXPECT_EQ(pending.messages_before_answer(), earlier + kMessages);
    EXPECT_EQ(harness_.channel_messages("main", id).size(), static_cast<std::size_t>(kMessages));
    earlier += kMessages;
  }
}

// Only what went before the answer, to the same window, holds it: messages
// of another window, or sent after the answer, do not.
TEST_F(AnswerOrder, OnlyTheWindowsEarlierMessagesHoldTheAnswer) {
  auto& page = harness_.backend();
  page.hold_channel_delivery(true);
  Channel elsewhere = channel(other_);
  ASSERT_TRUE(elsewhere.send("held in the other window"));
  harness_.pump();
  PendingCall alone = call();
  answer(true);
  EXPECT_TRUE(alone.settled()) << "held by another window's messages";

  std::string id;
  Channel events = channel(main_, &id);
  ASSERT_TRUE(events.send("before"));
  harness_.pump();
  PendingCall pending = call();
  answer(true);
  ASSERT_TRUE(events.send("after"));
  harness_.pump();
  EXPECT_FALSE(pending.settled());
  // The page takes "before"; "after" goes in the next evaluation, held.
  page.release_channel_messages();
  harness_.pump();
  ASSERT_TRUE(pending.settled()) << "held by a message sent after it";
  EXPECT_EQ(pending.messages_before_answer(), 1u);
  EXPECT_EQ(harness_.channel_messages("main", id), std::vector<ordered_json>{"before"});
}

// Several channels of the window: the answer waits for each of them.
TEST_F(AnswerOrder, TheAnswerWaitsForEveryChannelOfTheWindow) {
  std::string first_id, second_id;
  Channel first = channel(main_, &first_id);
  Channel second = channel(main_, &second_id);
  auto& page = harness_.backend();
  page.answer_channel_with_promises(first_id);
  page.answer_channel_with_promises(second_id);
  ASSERT_TRUE(first.send(1));
  ASSERT_TRUE(second.send(2));
  PendingCall pending = call();
  answer(true);
  ASSERT_TRUE(page.settle_channel_promise(second_id));
  harness_.pump();
  EXPECT_FALSE(pending.settled()) << "went with the first channel's message still out";
  ASSERT_TRUE(page.settle_channel_promise(first_id));
  harness_.pump();
  ASSERT_TRUE(pending.settled());
  EXPECT_EQ(pending.messages_before_answer(), 2u);
}

// The page can no longer take what the answer waits for: the answer goes
// all the same, so that no call waits for ever.
TEST_F(AnswerOrder, AnAnswerWaitingForAPageThatWentIsLetGo) {
  struct Case {
    const char* name;
    std::function<void(Harness&, const std::string& channel)> end;
  };
  const std::vector<Case> cases = {
      {"the page removes the channel", [](Harness& h, const std::string& id) { h.drop_channel("main", id); }},
      {"the page reloads",
       [](Harness& h, const std::string&) {
         h.fire_page_load("main", PageLoadPhase::Started, "quillora://localhost/index.html");
       }},
      {"the window closes", [](Harness& h, const std::string&) { ASSERT_TRUE(h.fire_close("main")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness harness(make_builder());
    harness.start();
    Window window = *harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
    const std::string id = harness.create_channel("main");
    Channel events = *window.channel(id);
    harness.backend().answer_channel_with_promises(id);
    ASSERT_TRUE(events.send(1));
    ASSERT_TRUE(events.send(2));
    PendingCall pending = harness.invoke("main", "later");
    ASSERT_EQ(kept_.size(), 1u);
    std::thread([responder = std::move(kept_.back())]() mutable { std::move(responder).resolve("done"); }).join();
    kept_.clear();
    harness.pump();
    EXPECT_FALSE(pending.settled());
    c.end(harness, id);
    harness.pump();
    EXPECT_TRUE(pending.settled());
  }
}

}  // namespace
}  // namespace quillora::framework
