// The peer over a plain pair of pipes, with no agent process: the test
// plays the agent.

#include "acp/wire.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acp_fixture.h"
#include "base/process.h"
#include "support/patience.h"

namespace quillora::acp::wire {
namespace {

using namespace std::chrono_literals;
using protocol::ExitEvent;
using protocol::PermissionEvent;
using protocol::RefusedEvent;
using protocol::TextEvent;
using test::EventLog;
using test::kGuard;

// The application ignores SIGPIPE; so do these tests, which close pipes
// under writers on purpose.
const bool kSigpipeIgnored = (base::ignore_sigpipe(), true);

class PipePeer {
 public:
  explicit PipePeer(Timeouts timeouts = {}) {
    int to_agent[2], from_agent[2];
    if (::pipe2(to_agent, O_CLOEXEC) != 0 || ::pipe2(from_agent, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    agent_reads_.reset(to_agent[0]);
    agent_writes_.reset(from_agent[1]);
    auto created = Inner::create(base::UniqueFd(to_agent[1]), {}, timeouts,
                                 [this, record = events.sink()](const protocol::AcpEvent& event) {
                                   bool accepted = record(event);
                                   std::unique_lock lock(gate_mutex_);
                                   gate_.wait(lock, [this] { return !held_; });
                                   return accepted;
                                 });
    if (!created) throw std::runtime_error(created.error());
    inner = *created;
    inner->set_session_id("s");
    reader_ = start_reader(inner, base::UniqueFd(from_agent[0]));
  }

  ~PipePeer() {
    release();
    agent_writes_.reset();
    if (reader_.joinable()) reader_.join();
  }

  // Prints one line as the agent (a line feed is added).
  void say(std::string line, bool feed = true) {
    if (feed) line.push_back('\n');
    std::size_t done = 0;
    while (done < line.size()) {
      ssize_t n = ::write(agent_writes_.get(), line.data() + done, line.size() - done);
      if (n <= 0) throw std::runtime_error("agent side write failed");
      done += static_cast<std::size_t>(n);
    }
  }

  // The reader stays inside the next event it hands on until `release()`.
  void hold() {
    std::lock_guard lock(gate_mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(gate_mutex_);
      held_ = false;
    }
    gate_.notify_all();
  }

  // The agent's output ends.
  void hang_up() { agent_writes_.reset(); }
  // The agent stops reading for good.
  void stop_reading() { agent_reads_.reset(); }
  void join_reader() { reader_.join(); }

  // The next line the peer wrote, without its line feed; none after the guard.
  std::optional<std::string> heard() {
    for (;;) {
      if (auto feed = unread_.find('\n'); feed != std::string::npos) {
        std::string line = unread_.substr(0, feed);
        unread_.erase(0, feed + 1);
        return line;
      }
      pollfd wait{agent_reads_.get(), POLLIN, 0};
      if (::poll(&wait, 1, static_cast<int>(std::chrono::milliseconds(kGuard).count())) <= 0) return std::nullopt;
      char buffer[65536];
      ssize_t n = ::read(agent_reads_.get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      unread_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Everything the peer wrote in answer to the lines said so far: sends a
  // request the peer does not offer and collects the lines before its answer.
  std::vector<std::string> sync() {
    say(R"({"id":"sync","jsonrpc":"2.0","method":"test/sync"})");
    const std::string marker = protocol::method_not_offered("sync").dump();
    std::vector<std::string> lines;
    while (auto line = heard()) {
      if (*line == marker) return lines;
      lines.push_back(*line);
    }
    ADD_FAILURE() << "the peer never answered the sync request";
    return lines;
  }

  EventLog events;
  std::shared_ptr<Inner> inner;

 private:
  std::mutex gate_mutex_;
  std::condition_variable gate_;
  bool held_ = false;
  base::UniqueFd agent_reads_, agent_writes_;
  std::string unread_;
  std::thread reader_;
};

using Answer = std::expected<json, std::string>;

// A call on its own thread; `request()` waits until its line went out.
struct PendingCall {
  PendingCall(PipePeer& peer, Duration timeout = kGuard, bool idle = false)
      : answer(std::async(std::launch::async, [&peer, timeout, idle] {
          return peer.inner->call("test/call", {{"n", 1}}, timeout, idle);
        })) {}
  std::future<Answer> answer;

  Answer get(Duration limit = kGuard) {
    if (answer.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the call never returned";
      std::abort();
    }
    return answer.get();
  }
};

TEST(AcpWire, ClassifiesEveryIncomingLine) {
  const std::string late = R"({"id":1,"jsonrpc":"2.0","result":"late"})";
  const std::string ask_params =
      R"("params":{"toolCall":{"kind":"read","title":"Read"},"options":[{"optionId":"y","kind":"allow_once"},{"optionId":"n","kind":"reject_once"}]})";
  const std::string text_update =
      R"("params":{"sessionId":"s","update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"hi"}}})";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    // The waiting call's answer; none: the line was not its answer.
    std::optional<Answer> answer;
    std::vector<protocol::AcpEvent> events = {};
    std::vector<std::string> written = {};
    bool in_turn = false;
    // The lines after the first reach the pipe while the reader is still
    // handing on the first one's event; then a write to the agent fails.
    bool write_fails_meanwhile = false;
    // The last line ends without a line feed (the agent's last bytes).
    bool last_without_feed = false;
  };
  const Case cases[] = {
      {"result", {R"({"id":1,"jsonrpc":"2.0","result":{"a":1}})"}, json{{"a", 1}}},
      {"null result", {R"({"id":1,"jsonrpc":"2.0","result":null})"}, json(nullptr)},
      {"string id", {R"({"id":"1","jsonrpc":"2.0","result":5})"}, std::nullopt},
      {"negative id", {R"({"id":-1,"jsonrpc":"2.0","result":5})"}, std::nullopt},
      {"fraction id", {R"({"id":1.5,"jsonrpc":"2.0","result":5})"}, std::nullopt},
      {"integral fraction id", {R"({"id":1.0,"jsonrpc":"2.0","result":5})"}, std::nullopt},
      {"id of nobody's call", {R"({"id":18446744073709551615,"jsonrpc":"2.0","result":5})"}, std::nullopt},
      {"neither result nor error", {R"({"id":1,"jsonrpc":"2.0"})"}, std::nullopt},
      {"error null", {R"({"error":null,"id":1,"jsonrpc":"2.0"})"}, std::unexpected("acp-error")},
      {"error beside a result", {R"({"error":{"code":3,"message":"bad"},"id":1,"jsonrpc":"2.0","result":1})"},
       std::unexpected("acp-error:bad")},
      {"not signed in, whatever the message", {R"({"error":{"code":-32000,"message":"x"},"id":1,"jsonrpc":"2.0"})"},
       std::unexpected("acp-not-signed-in")},
      {"message through detail", {R"({"error":{"code":1,"message":"  no\tway "},"id":1,"jsonrpc":"2.0"})"},
       std::unexpected("acp-error:no way")},
      {"unreadable code and message", {R"({"error":{"code":"x","message":5},"id":1,"jsonrpc":"2.0"})"},
       std::unexpected("acp-error")},
      {"code past the signed range", {R"({"error":{"code":18446744073709518616},"id":1,"jsonrpc":"2.0"})"},
       std::unexpected("acp-error")},
      {"jsonrpc missing", {R"({"id":1,"result":5})"}, std::nullopt},
      {"jsonrpc as a number", {R"({"id":1,"jsonrpc":2.0,"result":5})"}, std::nullopt},
      {"not JSON", {R"({"id":1,"jsonrpc":"2.0","result":)"}, std::nullopt},
      {"not an object", {R"([{"id":1,"jsonrpc":"2.0","result":5}])"}, std::nullopt},
      {"update of this session", {R"({"jsonrpc":"2.0","method":"session/update",)" + text_update + "}"}, std::nullopt,
       {TextEvent{"hi"}}},
      {"update with id null is no notification",
       {R"({"id":null,"jsonrpc":"2.0","method":"session/update",)" + text_update + "}"}, std::nullopt},
      {"update of another session",
       {R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"t","update":{"sessionUpdate":"tool_call"}}})"},
       std::nullopt},
      {"method that is not a string", {R"({"id":4,"jsonrpc":"2.0","method":5})"}, std::nullopt},
      {"request of a method not offered", {R"({"id":{"k":[1]},"jsonrpc":"2.0","method":"fs/read_text_file"})"},
       std::nullopt, {}, {protocol::method_not_offered(json{{"k", {1}}}).dump()}},
      {"permission outside a turn",
       {R"({"id":"p","jsonrpc":"2.0","method":"session/request_permission",)" + ask_params + "}"}, std::nullopt, {},
       {R"({"id":"p","jsonrpc":"2.0","result":{"outcome":{"optionId":"n","outcome":"selected"}}})"}},
      {"permission outside a turn without a reject option",
       {R"({"id":0,"jsonrpc":"2.0","method":"session/request_permission"})"}, std::nullopt, {},
       {R"({"id":0,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"}},
      {"refused kind in a turn",
       {R"({"id":2,"jsonrpc":"2.0","method":"session/request_permission","params":{"toolCall":{"kind":"execute","title":"rm"},"options":[{"optionId":"y","kind":"allow_once"}]}})"},
       std::nullopt,
       {RefusedEvent{"rm"}},
       {R"({"id":2,"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"},
       true},
      {"permission in a turn",
       {R"({"id":"p","jsonrpc":"2.0","method":"session/request_permission",)" + ask_params + "}"}, std::nullopt,
       {PermissionEvent{1, "Read", "read", true}}, {}, true},
      {"tickets count only asks that wait",
       {R"({"id":"a","jsonrpc":"2.0","method":"session/request_permission",)" + ask_params + "}",
        R"({"id":"b","jsonrpc":"2.0","method":"session/request_permission","params":{"toolCall":{"kind":"move"}}})",
        R"({"id":"c","jsonrpc":"2.0","method":"session/request_permission",)" + ask_params + "}",
        R"({"id":"d","jsonrpc":"2.0","method":"session/request_permission","params":{}})"},
       std::nullopt,
       {PermissionEvent{1, "Read", "read", true}, RefusedEvent{""}, PermissionEvent{2, "Read", "read", true},
        PermissionEvent{3, "", "other", false}},
       {R"({"id":"b","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"},
       true},
      {"an answer already in the pipe when a write fails",
       {R"({"jsonrpc":"2.0","method":"session/update",)" + text_update + "}",
        R"({"id":1,"jsonrpc":"2.0","result":{"stopReason":"end_turn"}})"},
       json{{"stopReason", "end_turn"}},
       {TextEvent{"hi"}, ExitEvent{}},
       {},
       false,
       true},
      {"an answer without a line feed already in the pipe when a write fails",
       {R"({"jsonrpc":"2.0","method":"session/update",)" + text_update + "}",
        R"({"id":1,"jsonrpc":"2.0","result":{"stopReason":"end_turn"}})"},
       json{{"stopReason", "end_turn"}},
       {TextEvent{"hi"}, ExitEvent{}},
       {},
       false,
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipePeer peer;
    if (c.in_turn) {
      ASSERT_TRUE(peer.inner->begin_turn());
    }
    PendingCall call(peer);
    ASSERT_EQ(peer.heard(), R"({"id":1,"jsonrpc":"2.0","method":"test/call","params":{"n":1}})");
    if (c.write_fails_meanwhile) {
      peer.hold();
      peer.say(c.lines.front());
      ASSERT_TRUE(peer.events.wait_for([](const auto&) { return true; }));
      for (std::size_t i = 1; i < c.lines.size(); ++i) {
        peer.say(c.lines[i], !(c.last_without_feed && i + 1 == c.lines.size()));
      }
      peer.stop_reading();
      ASSERT_EQ(peer.inner->write({{"jsonrpc", "2.0"}}), std::unexpected("acp-exited"));
      peer.release();
      EXPECT_EQ(call.get(), c.answer.value_or(json("late")));
      EXPECT_TRUE(peer.events.wait_for([](const auto& e) { return std::holds_alternative<ExitEvent>(e); }));
      EXPECT_EQ(peer.events.events(), c.events);
      continue;
    }
    for (const auto& line : c.lines) peer.say(line);
    EXPECT_EQ(peer.sync(), c.written);
    EXPECT_EQ(peer.events.events(), c.events);
    if (!c.answer) peer.say(late);
    EXPECT_EQ(call.get(), c.answer.value_or(json("late")));
  }
}

// A response whose line, line feed included, is `bytes` long: the result
// "x", then white space up to the length. (White space is what the parser
// gets through fastest: a Debug build reads a line of the cap in seconds.)
std::string response_of_length(std::size_t bytes) {
  std::string head = R"({"id":1,"jsonrpc":"2.0","result":"x")";
  std::string tail = "}";
  return head + std::string(bytes - 1 - head.size() - tail.size(), ' ') + tail;
}

TEST(AcpWire, ReadsALineUpToTheCapAndEndsOnALongerOne) {
  {
    PipePeer peer;
    // Reading and parsing a line of the cap takes seconds in a Debug or
    // sanitizer build: the call waits for it under the test patience.
    PendingCall call(peer, quillora::test::kPatience);
    peer.heard();
    peer.say(response_of_length(kMaxLine));
    EXPECT_EQ(call.get(quillora::test::kPatience), json("x"));
  }
  {
    PipePeer peer;
    PendingCall call(peer);
    peer.heard();
    std::thread agent([&] {
      try {
        peer.say(response_of_length(kMaxLine + 1));
      } catch (const std::runtime_error&) {
        // The peer may stop reading before all of it went.
      }
    });
    EXPECT_EQ(call.get(), std::unexpected("acp-exited"));
    agent.join();
    // Told apart from an agent that ended by itself.
    EXPECT_TRUE(peer.events.wait_for(
        [](const auto& e) { return e == protocol::AcpEvent(ExitEvent{std::nullopt, "acp-line-too-long"}); }));
    EXPECT_TRUE(peer.inner->exited());
  }
}

// However the agent's output ends, the page is told before a waiting call
// is: the call stays unanswered while the exit event is still on its way.
TEST(AcpWire, TheExitEventGoesBeforeTheWaitingCallIsAnswered) {
  struct Case {
    const char* name;
    std::function<void(PipePeer&)> end;
    ExitEvent exit;
  };
  const Case cases[] = {
      {"the output ends", [](PipePeer& peer) { peer.hang_up(); }, ExitEvent{}},
      {"a line over the cap",
       [](PipePeer& peer) {
         try {
           peer.say(response_of_length(kMaxLine + 1));
         } catch (const std::runtime_error&) {
           // The peer may stop reading before all of it went.
         }
       },
       ExitEvent{std::nullopt, "acp-line-too-long"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PipePeer peer;
    PendingCall call(peer);
    peer.heard();
    peer.hold();
    std::thread agent([&] { c.end(peer); });
    ASSERT_TRUE(peer.events.wait_for([](const auto& e) { return std::holds_alternative<ExitEvent>(e); }));
    EXPECT_NE(call.answer.wait_for(0s), std::future_status::ready) << "answered before the exit event was taken";
    peer.release();
    EXPECT_EQ(call.get(), std::unexpected("acp-exited"));
    agent.join();
    EXPECT_EQ(peer.events.of_kind<ExitEvent>(), std::vector<ExitEvent>{c.exit});
  }
}

TEST(AcpWire, ALastLineWithoutALineFeedIsStillRead) {
  PipePeer peer;
  PendingCall call(peer);
  peer.heard();
  peer.say(R"({"id":1,"jsonrpc":"2.0","result":"last"})", false);
  peer.hang_up();
  EXPECT_EQ(call.get(), json("last"));
}

TEST(AcpWire, EndOfOutputAnswersWaitingCallsAndTellsThePageOnce) {
  PipePeer peer;
  ASSERT_TRUE(peer.inner->begin_turn());
  PendingCall call(peer);
  peer.heard();
  peer.say(R"({"id":"p","jsonrpc":"2.0","method":"session/request_permission","params":{}})");
  ASSERT_TRUE(peer.events.wait_for([](const auto& e) { return std::holds_alternative<PermissionEvent>(e); }));
  peer.hang_up();
  EXPECT_EQ(call.get(), std::unexpected("acp-exited"));
  peer.join_reader();
  EXPECT_EQ(peer.events.of_kind<ExitEvent>(), std::vector<ExitEvent>{ExitEvent{}});
  // The open ask went with the session, unanswered.
  EXPECT_EQ(peer.inner->take_ask(1), std::nullopt);
  // Nothing more is sent.
  EXPECT_EQ(peer.inner->call("late", {}, kGuard, false), std::unexpected("acp-exited"));
  EXPECT_EQ(peer.heard(), std::nullopt);
}

TEST(AcpWire, EndingFromThisSideAnswersClosedWithoutAnExitEvent) {
  PipePeer peer;
  PendingCall call(peer);
  peer.heard();
  peer.inner->request_stop();
  // The reader stops after the line in progress.
  peer.say(R"({"id":"x","jsonrpc":"2.0","method":"test/other"})");
  EXPECT_EQ(call.get(), std::unexpected("acp-closed"));
  peer.join_reader();
  EXPECT_TRUE(peer.events.of_kind<ExitEvent>().empty());
  EXPECT_EQ(peer.inner->call("late", {}, kGuard, false), std::unexpected("acp-closed"));
}

TEST(AcpWire, AGoneReceiverStopsTheReaderAfterTheLineInProgress) {
  PipePeer peer;
  peer.events.stop_accepting();
  std::string update =
      R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s","update":{"sessionUpdate":"tool_call"}}})";
  // Both lines in one write: the reader may be gone before a second one.
  peer.say(update + "\n" + update);
  peer.join_reader();
  EXPECT_EQ(peer.events.events().size(), 1u);
  EXPECT_TRUE(peer.inner->exited());
}

TEST(AcpWire, TimeOutsCountFromTheStartOrFromTheLastActivity) {
  // From the start: lines of the agent do not help.
  {
    PipePeer peer;
    PendingCall call(peer, 300ms, false);
    peer.heard();
    for (int i = 0; i < 8; ++i) {
      peer.say(R"({"jsonrpc":"2.0","method":"noise"})");
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(call.get(), std::unexpected("acp-timeout"));
  }
  // From the last activity: the same lines keep the call alive.
  {
    // Lines every 40 ms for three limits' time: a gap as long as the limit
    // needs a machine stalled for seconds.
    constexpr auto kIdle = 2s;
    PipePeer peer;
    PendingCall call(peer, kIdle, true);
    peer.heard();
    const auto started = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - started < 3 * kIdle) {
      peer.say(R"({"jsonrpc":"2.0","method":"noise"})");
      std::this_thread::sleep_for(40ms);
    }
    peer.say(R"({"id":1,"jsonrpc":"2.0","result":"alive"})");
    EXPECT_EQ(call.get(), json("alive"));
  }
  // Silence ends it.
  {
    PipePeer peer;
    PendingCall call(peer, 200ms, true);
    EXPECT_EQ(call.get(), std::unexpected("acp-timeout"));
  }
}

TEST(AcpWire, LinesFromManyThreadsNeverInterleaveAndKeepTheirOrder) {
  PipePeer peer;
  constexpr int kThreads = 4, kLines = 50;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(peer.inner->write({{"fill", std::string(20'000, 'a' + t)}, {"i", i}, {"t", t}}));
      }
    });
  }
  std::vector<int> next(kThreads, 0);
  for (int n = 0; n < kThreads * kLines; ++n) {
    auto line = peer.heard();
    ASSERT_TRUE(line);
    auto value = json::parse(*line);
    int t = value["t"];
    EXPECT_EQ(value["i"], next[t]++);
    EXPECT_EQ(value["fill"], std::string(20'000, 'a' + t));
  }
  for (auto& writer : writers) writer.join();
}

TEST(AcpWire, WritesToAnAgentThatDoesNotReadNeverWait) {
  PipePeer peer;
  // Far more than a pipe holds: queued, not waited for.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(peer.inner->write({{"fill", std::string(64 * 1024, 'z')}}));
  EXPECT_EQ(peer.inner->reap(0s), std::nullopt);
  EXPECT_EQ(peer.inner->write({{"late", true}}), std::unexpected("acp-closed"));
}

TEST(AcpWire, AFailedWriteEndsTheSessionAsIfTheOutputHadEnded) {
  // The agent stopped reading while something else holds its output open.
  PipePeer peer;
  PendingCall call(peer);
  peer.heard();
  peer.stop_reading();
  EXPECT_EQ(peer.inner->write({{"jsonrpc", "2.0"}}), std::unexpected("acp-exited"));
  EXPECT_EQ(call.get(), std::unexpected("acp-exited"));
  peer.join_reader();
  EXPECT_EQ(peer.events.of_kind<ExitEvent>(), std::vector<ExitEvent>{ExitEvent{}});
  EXPECT_EQ(peer.inner->write({{"jsonrpc", "2.0"}}), std::unexpected("acp-exited"));
}

}  // namespace
}  // namespace quillora::acp::wire
