/*
 * Follows a page's call from the web view through the guard and the framework's own window
 * commands to the application's dispatcher, and back through the responder. The fixture logs what
 * the guard and the dispatcher saw, so a test can prove how far a call got. A call answered inside
 * the dispatcher can be read right after invoke. One whose responder was kept is settled later,
 * perhaps on another thread, and the page sees the answer after the main thread is pumped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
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

// A guard that refuses one command and records what it was shown, and a
// dispatcher that knows "echo" (answers at once) and "later" (keeps the
// responder for the test).
class IpcRouting : public ::testing::Test {
 protected:
  // make_builder runs while harness_ is being initialised, before the vectors declared below it
  // exist. That works because its lambdas capture `this` and touch the vectors only once a call
  // arrives.
  IpcRouting() : harness_(make_builder()) {
    harness_.start();
    EXPECT_TRUE(harness_.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")}));
    // The two windows differ in where their page comes from: "main" is embedded and counts as
    // local, while this one is known by its URL.
    EXPECT_TRUE(harness_.app().create_window({.label = "document-1", .url = WindowUrl::external("http://127.0.0.1:4000/")}));
  }

  AppBuilder make_builder() {
    AppBuilder builder(AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.ipc_guard([this](const IpcCheck& check) -> std::expected<void, std::string> {
      // Logged before the decision, so refused calls are recorded too. An entry reads
      // command@window@origin, as in "echo@main@local".
      checks_.push_back(std::string(check.command) + "@" + std::string(check.window_label) + "@" +
                        (check.origin.is_local() ? std::string("local") : check.origin.url));
      if (check.command == "forbidden") return std::unexpected("Command forbidden not allowed by ACL");
      return {};
    });
    builder.invoke_handler([this](Request& request) {
      dispatched_.push_back(request.command);
      if (request.command == "echo") {
        // The ordered type keeps keys in insertion order, so a test can compare the dumped text
        // exactly.
        nlohmann::ordered_json answer = {{"window", request.window.label()}};
        // Set for a raw body alone; a JSON payload leaves the key out.
        if (const auto* body = std::get_if<Bytes>(&request.payload)) answer["bytes"] = body->size();
        if (auto header = request.headers.get("X-Vexa-Ticket")) answer["ticket"] = std::string(*header);
        std::move(request.responder).resolve(answer);
        return true;
      }
      if (request.command == "later") {
        // Moving the responder out lets it outlive the request; the call stays open until the test
        // settles or drops it.
        kept_.push_back(std::move(request.responder));
        return true;
      }
      // False means the command is not known here, and the framework then answers the call itself.
      return false;
    });
    return builder;
  }

  // Declared before kept_ and so destroyed after it: responders a test leaves unsettled are
  // dropped while the harness still exists.
  Harness harness_;
  std::vector<std::string> checks_;
  std::vector<std::string> dispatched_;
  std::vector<Responder> kept_;
};

TEST_F(IpcRouting, OriginIsDecidedFromTheWebViewNotThePage) {
  harness_.invoke("main", "echo");
  // The payload claims to be local, yet the guard must still see the window's own address.
  harness_.invoke("document-1", "echo", json{{"origin", "local"}});
  EXPECT_THAT(checks_, ::testing::ElementsAre("echo@main@local", "echo@document-1@http://127.0.0.1:4000/"));
}

TEST_F(IpcRouting, GuardRefusalNeverReachesTheDispatcher) {
  PendingCall call = harness_.invoke("main", "forbidden");
  EXPECT_EQ(call.answer(), (IpcAnswer{false, "Command forbidden not allowed by ACL"}));
  EXPECT_TRUE(dispatched_.empty());
}

TEST_F(IpcRouting, UnknownCommandIsAnsweredNotFoundByTheFramework) {
  PendingCall call = harness_.invoke("main", "acp_sto");
  EXPECT_EQ(call.answer(), (IpcAnswer{false, "Command acp_sto not found"}));
  EXPECT_EQ(call.times_settled(), 1);
  // The dispatcher was asked first; "not found" follows from its returning false.
  EXPECT_EQ(dispatched_, std::vector<std::string>{"acp_sto"});

  // A name of any length is quoted with its first 64 characters only.
  PendingCall long_name = harness_.invoke("main", std::string(100'000, 'n'));
  EXPECT_EQ(long_name.answer(), (IpcAnswer{false, "Command " + std::string(64, 'n') + "\u2026 not found"}));
}

TEST_F(IpcRouting, FrameworkWindowCommandsComeBeforeTheDispatcher) {
  // Sent from the window with the external address, to show that these commands work there as
  // well.
  PendingCall drag = harness_.invoke("document-1", "plugin:window|start_dragging");
  PendingCall maximize = harness_.invoke("document-1", "plugin:window|internal_toggle_maximize");
  EXPECT_EQ(drag.answer(), (IpcAnswer{true, nullptr}));
  EXPECT_EQ(maximize.answer(), (IpcAnswer{true, nullptr}));
  EXPECT_TRUE(dispatched_.empty());
  auto state = harness_.backend().window_state("document-1");
  EXPECT_EQ(state->drags, 1);
  EXPECT_TRUE(state->maximized);
}

TEST_F(IpcRouting, RawBodyAndHeadersArriveAsSent) {
  PendingCall call = harness_.invoke("main", "echo", Bytes{1, 2, 3}, Headers{{"x-vexa-ticket", "7-42"}});
  // The header was sent in lower case and is looked up as "X-Vexa-Ticket", so this also relies on
  // names matching without case.
  EXPECT_EQ(call.answer().value.dump(), R"({"window":"main","bytes":3,"ticket":"7-42"})");
}

TEST_F(IpcRouting, ResponderSettledOnAnotherThreadAnswersOnTheMainThread) {
  PendingCall call = harness_.invoke("main", "later");
  ASSERT_EQ(kept_.size(), 1u);
  EXPECT_FALSE(call.settled());
  // Joining first means resolve has fully returned, so the unsettled check below shows an answer
  // waiting in line, not a thread that is still running.
  std::thread([responder = std::move(kept_.front())]() mutable { std::move(responder).resolve(42); }).join();
  EXPECT_FALSE(call.settled()) << "the answer waits for the main thread";
  harness_.pump();
  EXPECT_EQ(call.answer(), (IpcAnswer{true, 42}));
  EXPECT_EQ(call.times_settled(), 1);
}

// A backend that writes its own text for the page gets it made on the
// thread that settled the call; the main thread only hands it on. A refusal
// made on the main thread reaches it unprepared.
TEST_F(IpcRouting, AnAnswerSettledOnAnotherThreadIsPreparedOnThatThread) {
  struct Formed {
    std::mutex mutex;
    std::vector<std::thread::id> threads;
  };
  // Shared because the backend keeps the function, and the harness outlives this test's locals.
  auto formed = std::make_shared<Formed>();
  harness_.backend().use_answer_form([formed](IpcAnswer answer) {
    {
      std::lock_guard lock(formed->mutex);
      formed->threads.push_back(std::this_thread::get_id());
    }
    // The text carries the value and the answer itself goes on with null, which lets the test tell
    // the two forms apart later.
    return PreparedAnswer{IpcAnswer{answer.ok, nullptr}, (answer.ok ? "ok " : "no ") + answer.value.dump()};
  });
  PendingCall later = harness_.invoke("main", "later");
  ASSERT_EQ(kept_.size(), 1u);
  std::thread::id settling;
  std::thread([&settling, responder = std::move(kept_.front())]() mutable {
    settling = std::this_thread::get_id();
    std::move(responder).resolve(nlohmann::ordered_json{{"deck", "+++"}});
  }).join();
  {
    // The lock ends with this block, before the pump. Were the form function called on the main
    // thread, it would lock the same mutex and hang instead of failing the count.
    std::lock_guard lock(formed->mutex);
    ASSERT_EQ(formed->threads.size(), 1u) << "not prepared where it was settled";
    EXPECT_EQ(formed->threads.front(), settling);
  }
  EXPECT_FALSE(later.settled()) << "the answer waits for the main thread";
  harness_.pump();
  EXPECT_EQ(later.page_form(), R"(ok {"deck":"+++"})");
  EXPECT_EQ(later.answer(), (IpcAnswer{true, nullptr})) << "the value was let go where it was prepared";

  PendingCall refused = harness_.invoke("main", "forbidden");
  EXPECT_EQ(refused.answer(), (IpcAnswer{false, "Command forbidden not allowed by ACL"}));
  EXPECT_EQ(refused.page_form(), "");
  std::lock_guard lock(formed->mutex);
  // Still the one entry from the worker: the refusal did not pass through the form function, which
  // is also why its page form is empty.
  EXPECT_EQ(formed->threads.size(), 1u);
}

TEST_F(IpcRouting, ResponderSettlesOnlyOnce) {
  PendingCall call = harness_.invoke("main", "later");
  Responder responder = std::move(kept_.front());
  EXPECT_TRUE(responder.pending());
  std::move(responder).reject("first");
  EXPECT_FALSE(responder.pending());
  std::move(responder).resolve("second");  // moved-from: does nothing
  harness_.pump();
  EXPECT_EQ(call.answer(), (IpcAnswer{false, "first"}));
  EXPECT_EQ(call.times_settled(), 1);
}

TEST_F(IpcRouting, DroppedResponderRejectsSoThePageNeverHangs) {
  PendingCall call = harness_.invoke("main", "later");
  // Destroying the pending responder is what rejects the call, with a text that names the command.
  kept_.clear();
  harness_.pump();
  EXPECT_EQ(call.answer(), (IpcAnswer{false, "command later ended without an answer"}));

  // Assigning over an unsettled responder settles the old call too.
  PendingCall first = harness_.invoke("main", "later");
  PendingCall second = harness_.invoke("main", "later");
  // kept_[0] belongs to `first` and is overwritten, which settles that call. It now holds the
  // responder of `second`, which remains open.
  kept_[0] = std::move(kept_[1]);
  harness_.pump();
  EXPECT_EQ(first.times_settled(), 1);
  EXPECT_FALSE(second.settled());
}

TEST(Headers, NamesCompareWithoutCase) {
  Headers headers{{"X-Vexa-Frame", "3"}};
  EXPECT_EQ(headers.get("x-vexa-frame"), "3");
  EXPECT_EQ(headers.get("X-VEXA-FRAME"), "3");
  EXPECT_FALSE(headers.get("x-vexa-export"));
}

}  // namespace
}  // namespace quillora::framework
