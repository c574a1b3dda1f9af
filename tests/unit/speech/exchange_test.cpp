#include <fcntl.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "speech/jobs.h"
#include "speech/speech.h"
#include "speech_fixture.h"
#include "support/eventually.h"

namespace quillora::speech::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A short grace, which only engines deaf to the cancel wait out. The reader
// bound stays long: an engine's last output is read after it ended however
// busy the machine; the case about the bound shortens it.
const child::Options kQuick{.timing = {.pass = 25ms, .grace = 300ms, .reader_bound = 30s}};

class Exchange : public ::testing::Test, public EngineFolders {
 protected:
  // The "status" file is written only for a nonzero status and is not removed here, so it would
  // also apply to a later call in the same test. The reply is written anew each time.
  Outcome run_scripted(const std::string& reply, int status = 0) {
    answer("reply", reply);
    if (status != 0) answer("status", std::to_string(status));
    return run(engine("speech-scripted"), {{"operation", "settings"}}, nullptr, kQuick);
  }

  // Each test has a table of its own, so kId can be registered again and again without meeting a
  // job from another test.
  jobs::Table table_;
};

TEST_F(Exchange, SendsTheCommandLineAndOneCompactSortedRequestLine) {
  answer("reply", R"({"result":{"z":1,"a":2}})");
  nlohmann::json request = {{"operation", "test"}, {"text", "Grüße \"x\""}, {"settings", {{"rate", 1}, {"b", nullptr}}}};
  auto outcome = run(engine("speech-scripted"), request, nullptr, kQuick);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().dump();
  // The engine's member order is kept.
  EXPECT_EQ(outcome->dump(), R"({"z":1,"a":2})");
  // The members are sorted at both levels, null is kept, and the umlaut and sharp s go out as
  // plain UTF-8, not as escapes. The line feed ends the request.
  EXPECT_EQ(record("request"),
            "{\"operation\":\"test\",\"settings\":{\"b\":null,\"rate\":1},\"text\":\"Grüße \\\"x\\\"\"}\n");
  EXPECT_EQ(record("argv"), "/bin/sh\n" + standin("speech-scripted").string() + "\n__desktop-speech\n" +
                                config().string() + "\n" + cache().string() + "\n");
  // The cache folder is only named on the command line; the exchange does not create it.
  EXPECT_FALSE(fs::exists(cache()));
}

TEST_F(Exchange, TurnsEachReplyIntoResultOrError) {
  struct Case {
    const char* name;
    std::string reply;
    int status;
    Outcome expected;
  };
  using J = nlohmann::ordered_json;
  // What counts is whether a member is present, not its value: {"error":null} is an error holding
  // null, and "error" wins over "result" when both are there. White space around the one value is
  // fine, but a second value spoils the reply, and so does a nonzero exit after a good one.
  const std::vector<Case> cases = {
      {"NullResult", R"({"result":null})", 0, J(nullptr)},
      {"NullError", R"({"error":null})", 0, std::unexpected(J(nullptr))},
      {"StringError", R"({"error":"no voice"})", 0, std::unexpected(J("no voice"))},
      {"ErrorWins", R"({"result":1,"error":{"message":"m"}})", 0, std::unexpected(J{{"message", "m"}})},
      {"Array", "[]", 0, std::unexpected(code("internal"))},
      {"String", R"("x")", 0, std::unexpected(code("internal"))},
      {"EmptyObject", "{}", 0, std::unexpected(code("internal"))},
      {"TrailingLineFeed", " \n{\"result\":[1]}\n\n", 0, J::array({1})},
      {"SecondValue", "{\"result\":1}\n{\"result\":2}\n", 0, std::unexpected(code("internal"))},
      {"Truncated", R"({"result":[1,)", 0, std::unexpected(code("internal"))},
      {"MalformedEarlyThenMore", "x" + std::string(3'000'000, ' ') + R"({"result":1})", 0,
       std::unexpected(code("internal"))},
      {"Nothing", "", 0, std::unexpected(code("internal"))},
      {"ExitOne", R"({"result":1})", 1, std::unexpected(code("internal"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier case with a nonzero status left, or the engine would go on failing in
    // each case after it.
    fs::remove(config() / "status");
    EXPECT_EQ(run_scripted(c.reply, c.status), c.expected);
  }
}

// The reply is a good one, so the failure can come only from the way the engine ended.
TEST_F(Exchange, AnEngineKilledByASignalIsAFailureWhateverItWrote) {
  answer("signal", "TERM");
  EXPECT_EQ(run_scripted(R"({"result":1})"), std::unexpected(code("internal")));
}

TEST_F(Exchange, RequestsUpTo3MiBAreSent) {
  answer("reply", R"({"result":"ok"})");
  // The frame without its text is 34 bytes, so kRequestLimit - 34 letters make a request of
  // exactly the limit.
  const std::size_t overhead = std::string(R"({"operation":"measure","pages":""})").size();
  nlohmann::json at_limit = {{"operation", "measure"}, {"pages", std::string(kRequestLimit - overhead, 'x')}};
  ASSERT_EQ(at_limit.dump().size(), kRequestLimit);
  EXPECT_EQ(run(engine("speech-scripted"), at_limit, nullptr, kQuick), nlohmann::ordered_json("ok"));
  // The line feed after the request is not counted against the limit, so the engine receives one
  // byte more.
  EXPECT_EQ(record("request").size(), kRequestLimit + 1);

  // The record of the accepted request must go first, or the last check would find it and take it
  // for a new one.
  fs::remove(config() / "request");
  at_limit["pages"] = std::string(kRequestLimit - overhead + 1, 'x');
  EXPECT_EQ(run(engine("speech-scripted"), at_limit, nullptr, kQuick), std::unexpected(code("limit")));
  EXPECT_FALSE(recorded("request")) << "no engine may start for a request over the limit";
}

// The byte 0xff occurs nowhere in valid UTF-8, so the request cannot be written as JSON. That
// comes back as an "internal" outcome before an engine starts, not as an exception.
TEST_F(Exchange, TextThatIsNotUtf8CannotBeSent) {
  EXPECT_EQ(run(engine("speech-scripted"), {{"operation", "test"}, {"text", "\xff"}}, nullptr, kQuick),
            std::unexpected(code("internal")));
  EXPECT_FALSE(recorded("request"));
}

TEST_F(Exchange, RepliesUpTo48MiBAreRead) {
  const std::string value = R"({"result":"big"})";
  // Trailing spaces bring the reply to the limit without changing its value. One more space makes
  // the whole reply a failure, although the value at its front is complete.
  std::string reply = value + std::string(child::kReplyLimit - value.size(), ' ');
  EXPECT_EQ(run_scripted(reply), nlohmann::ordered_json("big"));
  reply.push_back(' ');
  EXPECT_EQ(run_scripted(reply), std::unexpected(code("internal")));
}

// The job is registered and cancelled before run() sees it, so run() has to look at the job before
// it starts a process. The missing "pid" file shows that it did.
TEST_F(Exchange, AJobCancelledBeforeTheStartStartsNothing) {
  auto job = table_.register_job("main", kId);
  ASSERT_TRUE(job.has_value());
  ASSERT_TRUE(table_.cancel("main", kId).has_value());
  EXPECT_EQ(run(engine("speech-scripted"), {{"operation", "measure"}}, &*job, kQuick),
            std::unexpected(code("cancelled")));
  EXPECT_FALSE(recorded("pid"));
}

// Runs `name` with a job on another thread; cancels it once `ready` holds
// (by default: the engine has started); answers the outcome and how long
// the cancel took.
struct Cancelled {
  Outcome outcome;
  Clock::duration after_cancel;
};

// The bytes waiting unread in the standard input of `pid` (a pipe).
int unread_input(pid_t pid) {
  // On Linux, opening this path gives a new descriptor for the same pipe, and FIONREAD counts the
  // bytes without taking them from the engine. Any failure reads as 0, so a caller that polls
  // simply tries again.
  base::UniqueFd input(::open(fmt::format("/proc/{}/fd/0", pid).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  int waiting = 0;
  if (!input.valid() || ::ioctl(input.get(), FIONREAD, &waiting) != 0) return 0;
  return waiting;
}

class ExchangeCancel : public Exchange {
 protected:
  // The marker says how far the engine must be: "pid" means it has started, "request" that it has
  // also recorded the request. The job and the options are used by reference on the other thread,
  // which is safe to rely on only because running.get() waits for it before this returns.
  Cancelled cancel_while(const std::string& name, const nlohmann::json& request, const child::Options& options,
                         const char* started_marker = "pid", const std::function<bool()>& ready = nullptr) {
    auto job = table_.register_job("main", kId);
    EXPECT_TRUE(job.has_value());
    // The launch policy is needed: a deferred call would not begin until get(), and the marker
    // would not appear.
    auto running = std::async(std::launch::async, [&] { return run(engine(name), request, &*job, options); });
    EXPECT_TRUE(appears(config() / started_marker)) << name << " never started";
    if (ready) {
      EXPECT_TRUE(test::eventually(ready)) << name << " never got where the cancel is due";
    }
    // The clock is read before the cancel, so the time measured includes the whole grace, and a
    // test may use the grace as a lower bound.
    auto cancelled_at = Clock::now();
    EXPECT_TRUE(table_.cancel("main", kId).has_value());
    Outcome outcome = running.get();
    return {std::move(outcome), Clock::now() - cancelled_at};
  }
};

TEST_F(ExchangeCancel, AnEngineThatEndsOnTheLineFeedIsNotKilled) {
  child::Options patient = kQuick;
  // The grace is longer than the 3 s allowed below, so an engine that ended only by the kill would
  // fail the time check as well as the one for "ended".
  patient.timing.grace = 5s;
  auto done = cancel_while("speech-obeys-cancel", {{"operation", "measure"}}, patient, "request");
  EXPECT_EQ(done.outcome, std::unexpected(code("cancelled")));
  EXPECT_TRUE(recorded("ended")) << "the engine was killed before it could end by itself";
  EXPECT_LT(done.after_cancel, 3s);
  EXPECT_TRUE(reaped(pid()));
}

TEST_F(ExchangeCancel, AnEngineThatIgnoresTheCancelIsKilledAfterTheGrace) {
  auto done = cancel_while("speech-ignores-cancel", {{"operation", "measure"}}, kQuick, "request");
  EXPECT_EQ(done.outcome, std::unexpected(code("cancelled")));
  // At least 300 ms must pass, which shows that the engine was given its grace and not killed at
  // once.
  EXPECT_GE(done.after_cancel, kQuick.timing.grace);
  EXPECT_LT(done.after_cancel, 5s);
  EXPECT_TRUE(reaped(pid()));
}

TEST_F(ExchangeCancel, ACancelIsSeenWhileTheRequestIsStillBeingWritten) {
  // The engine never reads, so the write of a 3 MiB request cannot finish.
  nlohmann::json big = {{"operation", "measure"}, {"pages", std::string(3'000'000, 'p')}};
  // Cancelled once the request fills the engine's input: its write has
  // begun and cannot end.
  auto done = cancel_while("speech-never-reads", big, kQuick, "pid", [&] { return unread_input(pid()) > 0; });
  EXPECT_EQ(done.outcome, std::unexpected(code("cancelled")));
  // The limit is 2.3 s in all: the 300 ms grace and 2 s for a slow machine.
  EXPECT_LT(done.after_cancel, kQuick.timing.grace + 2s);
  EXPECT_TRUE(reaped(pid()));
}

// Request and output have to move at the same time. If the whole request were written before any
// output was read, both sides could block on full pipes. The engine answers with the length of the
// line it read, here 3,000,034 bytes of JSON and a line feed, 3,000,035, so a lost byte would
// show.
TEST_F(Exchange, AnEngineMayPrintBeforeItReads) {
  nlohmann::json big = {{"operation", "measure"}, {"pages", std::string(3'000'000, 'p')}};
  const auto line = big.dump().size() + 1;
  EXPECT_EQ(run(engine("speech-chatty"), big, nullptr, kQuick), nlohmann::ordered_json(line));
}

TEST_F(Exchange, WhatTheEngineLeftBehindIsEndedAfterTheReaderBound) {
  auto started = Clock::now();
  child::Options hasty = kQuick;
  // The process left behind never lets go, so only the bound ends the first
  // wait; the second, for the output once the group is killed, must not
  // run out on a busy machine.
  hasty.timing.reader_bound = 1s;
  // The result still counts, although a process left behind keeps the output open after the engine
  // has answered.
  EXPECT_EQ(run(engine("speech-leaves-child"), {{"operation", "encode-media"}}, nullptr, hasty),
            nlohmann::ordered_json("done"));
  EXPECT_LT(Clock::now() - started, 5s);
  ASSERT_TRUE(recorded("left-behind"));
  EXPECT_TRUE(test::group_ends(pid(), 5s)) << "the engine's group outlived the exchange";
}

TEST_F(Exchange, AFailedWriteEndsTheEngineAndLeavesNoZombie) {
  nlohmann::json big = {{"operation", "measure"}, {"pages", std::string(3'000'000, 'p')}};
  EXPECT_EQ(run(engine("speech-closes-input"), big, nullptr, kQuick), std::unexpected(code("internal")));
  // Without a recorded pid, the two checks below would say nothing about this engine.
  ASSERT_GT(pid(), 0);
  EXPECT_TRUE(reaped(pid()));
  EXPECT_TRUE(test::group_ends(pid(), 5s));
}

// With no job given, the stop token is the only way to cancel, and it gives the same "cancelled"
// code as a job does.
TEST_F(Exchange, TheStopEndsAnExchangeWithoutAJob) {
  std::stop_source stop;
  child::Options options = kQuick;
  options.stop = stop.get_token();
  auto running = std::async(std::launch::async, [&] {
    return run(engine("speech-ignores-cancel"), {{"operation", "settings"}}, nullptr, options);
  });
  ASSERT_TRUE(appears(config() / "request"));
  auto stopped_at = Clock::now();
  stop.request_stop();
  EXPECT_EQ(running.get(), std::unexpected(code("cancelled")));
  EXPECT_LT(Clock::now() - stopped_at, 3s);
  EXPECT_TRUE(reaped(pid()));
}

TEST_F(Exchange, AnEngineThatCannotStartIsAnInternalFailure) {
  Engine missing = engine("speech-scripted");
  // Only the program's path is changed, so the start itself fails, and that too is returned as an
  // outcome.
  missing.node = home_.path("no-such-node");
  EXPECT_EQ(run(missing, {{"operation", "settings"}}, nullptr, kQuick), std::unexpected(code("internal")));
}

}  // namespace
}  // namespace quillora::speech::testing
