// Sessions with the stand-in agent, a real child process in a group of its
// own: start and handshake, turns, cancelling, and ending.

#include "acp/session.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "acp_fixture.h"
#include "base/process.h"
#include "support/temp_home.h"

namespace quillora::acp::session {
namespace {

using namespace std::chrono_literals;
using protocol::ExitEvent;
using protocol::json;
using protocol::PermissionEvent;
using protocol::TextEvent;
using protocol::ToolEvent;
using test::EventLog;
using test::group_gone;
using test::kGuard;

const bool kSigpipeIgnored = (base::ignore_sigpipe(), true);

// Short enough for tests; each case shortens what it tests further.
wire::Timeouts quick() {
  wire::Timeouts timeouts;
  timeouts.handshake = 10s;
  timeouts.prompt_idle = 10s;
  timeouts.cancel_grace = 10s;
  timeouts.reap_grace = 300ms;
  return timeouts;
}

template <typename T>
T within_guard(std::future<T>& future) {
  if (future.wait_for(kGuard) != std::future_status::ready) {
    ADD_FAILURE() << "hung";
    std::abort();  // a hang must not outlive its test silently
  }
  return future.get();
}

class AgentRun {
 public:
  AgentRun() { home_.make_dir("deck folder"); }

  Launch launch(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--log", log_path().string()});
    return Launch{std::filesystem::path(QUILLORA_STANDINS_DIR) / "acp-agent", std::move(args),
                  home_.path("deck folder"), std::nullopt};
  }

  std::expected<std::shared_ptr<AcpSession>, std::string> start(std::vector<std::string> args,
                                                                  wire::Timeouts timeouts = quick()) {
    return AcpSession::start(1, launch(std::move(args)), std::nullopt, "0.1.0", timeouts, events.sink());
  }

  std::shared_ptr<AcpSession> started(std::vector<std::string> args, wire::Timeouts timeouts = quick()) {
    auto session = start(std::move(args), timeouts);
    if (!session) {
      ADD_FAILURE() << "the agent did not start: " << session.error();
      std::abort();
    }
    return *session;
  }

  // Every line the agent received, in order (its first line is "pid N").
  std::vector<std::string> log() const {
    std::ifstream in(log_path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits until the agent has logged a line containing `text`.
  bool logged(std::string_view text) const {
    const auto holds_text = [&](const std::string& line) { return line.find(text) != std::string::npos; };
    return quillora::test::eventually([&] { return std::ranges::any_of(log(), holds_text); }, kGuard);
  }

  pid_t agent_pid() const {
    auto lines = log();
    return lines.empty() || !lines[0].starts_with("pid ") ? 0 : std::stoi(lines[0].substr(4));
  }

  const ::quillora::test::TempHome& home() const { return home_; }
  std::filesystem::path log_path() const { return home_.path("agent.log"); }

  EventLog events;

 private:
  ::quillora::test::TempHome home_;
};

// A turn run on a thread of its own. A test that returns before it has
// taken the answer (a failed assertion) ends the agent first, so that the
// turn ends: the thread would otherwise wait for an agent that may never
// answer, and the test program with it.
class TurnInFlight {
 public:
  TurnInFlight(const std::shared_ptr<AcpSession>& session, std::string text)
      : session_(session),
        answer_(std::async(std::launch::async, [session, text = std::move(text)] { return session->prompt(text); })) {}
  TurnInFlight(const TurnInFlight&) = delete;
  TurnInFlight& operator=(const TurnInFlight&) = delete;

  ~TurnInFlight() {
    if (!answer_.valid()) return;
    // The turn's thread holds a share until it returns.
    if (auto session = session_.lock()) {
      session->inner().request_stop();
      (void)session->inner().reap(session->inner().timeouts().reap_grace);
    }
    (void)within_guard(answer_);
  }

  // The turn's answer; a hang aborts the test program.
  std::expected<std::string, std::string> answer() { return within_guard(answer_); }

 private:
  // Weak, so that a test that lets go of its session ends it as before.
  std::weak_ptr<AcpSession> session_;
  std::future<std::expected<std::string, std::string>> answer_;
};

TurnInFlight prompt_async(const std::shared_ptr<AcpSession>& session, std::string text = "Hello") {
  return TurnInFlight(session, std::move(text));
}

TEST(AcpSessionStart, FailedHandshakesEndTheAgent) {
  auto with = [](auto change) {
    wire::Timeouts timeouts = quick();
    change(timeouts);
    return timeouts;
  };
  // Long enough for the wrapper below to run on a busy machine, short enough
  // that no agent answers in time.
  auto short_handshake = with([](wire::Timeouts& t) { t.handshake = 2s; });
  struct Case {
    std::vector<std::string> args;
    std::string error;
    wire::Timeouts timeouts = quick();
  };
  const Case cases[] = {
      {{"--version", "2"}, "acp-unsupported-version"},
      {{"--version", R"("1")"}, "acp-unsupported-version"},
      {{"--version", "absent"}, "acp-unsupported-version"},
      {{"--init-error", "-32000:Please sign in"}, "acp-not-signed-in"},
      {{"--init-error", "7: Not\ttoday "}, "acp-error:Not today"},
      {{"--init-error", "7"}, "acp-error"},
      {{"--init-exit", "3"}, "acp-exited:3"},
      {{"--session-id", "absent"}, "acp-error"},
      {{"--session-id", R"("")"}, "acp-error"},
      {{"--session-id", "5"}, "acp-error"},
      {{"--init-delay", "600000"}, "acp-timeout", short_handshake},
      // Printing does not renew the handshake's clock.
      {{"--init-chatter"}, "acp-timeout", short_handshake},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.error);
    AgentRun run;
    // A handshake may time out before Node has run a line of the agent: a
    // shell in front of it logs the pid first, then becomes the agent.
    Launch launch = run.launch(c.args);
    launch.args.insert(launch.args.begin(),
                       {"-c", "echo \"pid $$\" >> \"$0\"; exec \"$@\"", run.log_path().string(), launch.program.string()});
    launch.program = "/bin/sh";
    auto session = AcpSession::start(1, launch, std::nullopt, "0.1.0", c.timeouts, run.events.sink());
    ASSERT_FALSE(session.has_value());
    EXPECT_EQ(session.error(), c.error);
    pid_t pid = run.agent_pid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(group_gone(pid));
  }
}

TEST(AcpSessionStart, TakesTheAgentsNameFromTitleThenName) {
  struct Case {
    std::vector<std::string> args;
    std::string name;
  };
  const Case cases[] = {
      {{"--title", R"("")", "--name", R"("Named")"}, ""},
      {{"--name", R"("  Named\tagent ")"}, "Named agent"},
      {{"--title", R"("Titled")", "--name", R"("Named")"}, "Titled"},
      {{"--title", "5", "--name", R"("Named")"}, "Named"},
      {{"--title", "absent", "--name", "absent"}, ""},
  };
  for (const auto& c : cases) {
    AgentRun run;
    EXPECT_EQ(run.started(c.args)->agent(), c.name);
  }
}

TEST(AcpSessionStart, SpawnFailuresTellAMissingProgramOrFolderApart) {
  AgentRun run;
  auto not_executable = run.home().write_file("agent.txt", "#!/bin/sh\n", 0644);
  struct Case {
    const char* name;
    Launch launch;
    std::string error;
  };
  Launch missing_program = run.launch({});
  missing_program.program = run.home().path("no-such-agent");
  Launch missing_folder = run.launch({});
  missing_folder.folder = run.home().path("no-such-folder");
  Launch plain_file = run.launch({});
  plain_file.program = not_executable;
  const Case cases[] = {
      {"missing program", missing_program, "acp-not-installed"},
      {"missing folder", missing_folder, "acp-not-installed"},
      {"not executable", plain_file, "acp-start-failed"},
  };
  for (const auto& c : cases) {
    auto session = AcpSession::start(1, c.launch, std::nullopt, "0.1.0", quick(), run.events.sink());
    ASSERT_FALSE(session.has_value()) << c.name;
    EXPECT_EQ(session.error(), c.error) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists(run.log_path()));
}

TEST(AcpSessionStart, AStopEndsAWaitingHandshake) {
  AgentRun run;
  wire::Timeouts timeouts = quick();
  timeouts.handshake = 10min;
  std::stop_source stop;
  auto started = std::async(std::launch::async, [&] {
    return AcpSession::start(1, run.launch({"--init-delay", "600000"}), std::nullopt, "0.1.0", timeouts,
                             run.events.sink(), stop.get_token());
  });
  ASSERT_TRUE(run.logged(R"("method":"initialize")"));
  stop.request_stop();
  auto session = within_guard(started);
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error(), "acp-closed");
  EXPECT_TRUE(group_gone(run.agent_pid()));

  // Already stopped: nothing is started.
  AgentRun idle;
  auto refused = AcpSession::start(1, idle.launch({}), std::nullopt, "0.1.0", quick(), idle.events.sink(),
                                   stop.get_token());
  EXPECT_EQ(refused, std::unexpected("acp-closed"));
  EXPECT_FALSE(std::filesystem::exists(idle.log_path()));
}

TEST(AcpSessionTurn, RunsATurnInTheGivenFolderWithTheGivenPath) {
  AgentRun run;
  Launch launch = run.launch({"--turn", "normal"});
  launch.path = run.home().path("marker").string() + ":/usr/bin:/bin";
  protocol::McpServer server{"/usr/bin/node", {"cli.js", "mcp"}};
  auto session = AcpSession::start(1, launch, server, "0.1.0", quick(), run.events.sink());
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ((*session)->agent(), "Stand-in agent");

  auto turn = prompt_async(*session, "Tidy the slides");
  ASSERT_TRUE(run.events.wait_for([](const auto& e) { return std::holds_alternative<PermissionEvent>(e); }));
  ASSERT_TRUE((*session)->answer(1, true));
  EXPECT_EQ(turn.answer(), "end_turn");

  auto events = run.events.events();
  ASSERT_EQ(events.size(), 4u);
  auto report = json::parse(std::get<TextEvent>(events[0]).text);
  EXPECT_EQ(report["cwd"], launch.folder.string());
  EXPECT_EQ(report["path"], *launch.path);
  EXPECT_EQ(report["argv"], json(launch.args));
  EXPECT_EQ(events[1], protocol::AcpEvent(ToolEvent{"call-1", "Read notes", "pending"}));
  EXPECT_EQ(events[2], protocol::AcpEvent(PermissionEvent{1, "Read notes", "read", true}));
  EXPECT_EQ(events[3], protocol::AcpEvent(TextEvent{
                           R"(answer ask-1 {"outcome":{"optionId":"yes","outcome":"selected"}})"}));

  // What went out, byte for byte.
  auto log = run.log();
  ASSERT_GE(log.size(), 5u);
  EXPECT_EQ(log[1], protocol::request(1, "initialize", protocol::initialize_params("0.1.0")).dump());
  EXPECT_EQ(log[2], protocol::request(2, "session/new", protocol::new_session_params(launch.folder, server)).dump());
  EXPECT_EQ(log[3], protocol::request(3, "session/prompt", protocol::prompt_params("standin-session", "Tidy the slides")).dump());
  EXPECT_EQ(log[4], R"({"id":"ask-1","jsonrpc":"2.0","result":{"outcome":{"optionId":"yes","outcome":"selected"}}})");
}

TEST(AcpSessionTurn, OneTurnAtATimeAndNoTextPastTheLimit) {
  AgentRun run;
  auto session = run.started({"--turn", "slow", "1000"});
  auto first = prompt_async(session);
  ASSERT_TRUE(run.logged("session/prompt"));
  EXPECT_EQ(session->prompt("again"), std::unexpected("acp-busy"));
  // The size is checked before the turn is: too large, not busy.
  EXPECT_EQ(session->prompt(std::string(kMaxPromptBytes + 1, 'a')), std::unexpected("acp-too-large"));
  EXPECT_EQ(first.answer(), "end_turn");

  EXPECT_EQ(session->prompt(std::string(kMaxPromptBytes + 1, 'a')), std::unexpected("acp-too-large"));
  EXPECT_EQ(session->prompt(std::string(kMaxPromptBytes, 'b')), "end_turn");
  ASSERT_TRUE(run.logged(std::string(kMaxPromptBytes, 'b')));
  for (const auto& line : run.log()) EXPECT_EQ(line.find(std::string(kMaxPromptBytes + 1, 'a')), std::string::npos);
}

TEST(AcpSessionTurn, SilenceEndsTheAgentButAnOpenAskDoesNot) {
  {
    AgentRun run;
    wire::Timeouts timeouts = quick();
    timeouts.prompt_idle = 300ms;
    auto session = run.started({"--turn", "silent"}, timeouts);
    EXPECT_EQ(session->prompt("Hello"), std::unexpected("acp-timeout"));
    EXPECT_TRUE(group_gone(run.agent_pid()));
    EXPECT_EQ(session->prompt("Hello"), std::unexpected("acp-closed"));
  }
  {
    AgentRun run;
    wire::Timeouts timeouts = quick();
    // Long enough for the agent to ask, and to end the turn once answered,
    // on a busy machine: only the user's slowness reaches the limit.
    timeouts.prompt_idle = 2s;
    auto session = run.started({"--turn", "asks", "1"}, timeouts);
    auto turn = prompt_async(session);
    ASSERT_TRUE(run.events.wait_for([](const auto& e) { return std::holds_alternative<PermissionEvent>(e); }));
    // The user takes three idle limits to decide.
    std::this_thread::sleep_for(3 * timeouts.prompt_idle);
    ASSERT_TRUE(session->answer(1, false));
    EXPECT_EQ(turn.answer(), "end_turn");
    EXPECT_TRUE(run.logged(R"({"id":"ask-1","jsonrpc":"2.0","result":{"outcome":{"optionId":"no","outcome":"selected"}}})"));
    EXPECT_EQ(session->answer(1, true), std::unexpected("acp-closed"));
  }
}

TEST(AcpSessionCancel, AnswersOpenAsksBeforeTellingTheAgent) {
  AgentRun run;
  auto session = run.started({"--turn", "asks", "2"});
  auto turn = prompt_async(session);
  ASSERT_TRUE(run.events.wait_for([](const auto& e) {
    auto* ask = std::get_if<PermissionEvent>(&e);
    return ask != nullptr && ask->ticket == 2;
  }));
  session->cancel();
  EXPECT_EQ(turn.answer(), "cancelled");

  auto log = run.log();
  auto prompt_line = std::find_if(log.begin(), log.end(), [](const auto& l) { return l.find("session/prompt") != std::string::npos; });
  ASSERT_GE(log.end() - prompt_line, 4);
  std::vector<std::string> answers(prompt_line + 1, prompt_line + 3);
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{
                         R"({"id":"ask-1","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})",
                         R"({"id":"ask-2","jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"}));
  EXPECT_EQ(prompt_line[3], R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"standin-session"}})");
  // Both asks went with the cancel.
  EXPECT_EQ(session->answer(1, true), std::unexpected("acp-closed"));

  // Without a turn the cancel still goes out.
  session->cancel();
  EXPECT_TRUE(run.logged("session/cancel") && run.log().back().find("session/cancel") != std::string::npos);
}

TEST(AcpSessionCancel, AnAgentIgnoringTheCancelIsKilled) {
  AgentRun run;
  wire::Timeouts timeouts = quick();
  timeouts.cancel_grace = 300ms;
  auto session = run.started({"--turn", "ignore-cancel", "--stubborn"}, timeouts);
  auto turn = prompt_async(session);
  ASSERT_TRUE(run.logged("session/prompt"));
  session->cancel();
  EXPECT_EQ(turn.answer(), std::unexpected("acp-closed"));
  EXPECT_TRUE(group_gone(run.agent_pid()));
  EXPECT_TRUE(run.events.of_kind<ExitEvent>().empty());
}

TEST(AcpSessionCancel, TheWatchdogSparesALaterTurn) {
  AgentRun run;
  wire::Timeouts timeouts = quick();
  // The grace is long enough for the agent to end the cancelled turn on a
  // busy machine; the next turn outlasts it.
  timeouts.cancel_grace = 2s;
  auto session = run.started({"--turn", "slow", "5000"}, timeouts);
  auto first = prompt_async(session);
  ASSERT_TRUE(run.logged("session/prompt"));
  session->cancel();
  EXPECT_EQ(first.answer(), "cancelled");
  // A new turn starts at once and outlasts the cancelled turn's grace.
  EXPECT_EQ(session->prompt("next"), "end_turn");
  EXPECT_FALSE(session->inner().exited());
  EXPECT_EQ(::kill(run.agent_pid(), 0), 0);
}

// Threads of this process with that name.
int threads_named(std::string_view name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The watchdog sleeps until the cancelled turn ends: with an hour's grace
// only the end of the turn can let it go.
TEST(AcpSessionCancel, TheWatchdogEndsWithTheTurnItWatches) {
  AgentRun run;
  wire::Timeouts timeouts = quick();
  timeouts.cancel_grace = std::chrono::hours(1);
  auto session = run.started({"--turn", "slow", "700"}, timeouts);
  auto turn = prompt_async(session);
  ASSERT_TRUE(run.logged("session/prompt"));
  session->cancel();
  EXPECT_EQ(turn.answer(), "cancelled");
  EXPECT_TRUE(quillora::test::eventually([] { return threads_named("acp-cancel") == 0; }, kGuard))
      << "the cancel watchdog outlived the turn";
  EXPECT_FALSE(session->inner().exited());
}

// Ending an agent waits for its exit itself: with an hour's grace only the
// exit can end the wait.
TEST(AcpSessionRelease, AnAgentThatEndsWithItsInputEndsTheWaitAtOnce) {
  AgentRun run;
  wire::Timeouts timeouts = quick();
  timeouts.reap_grace = std::chrono::hours(1);
  auto session = run.started({}, timeouts);
  pid_t pid = run.agent_pid();
  auto released = std::async(std::launch::async, [&] { session.reset(); });
  within_guard(released);
  EXPECT_TRUE(group_gone(pid));
}

TEST(AcpSessionRelease, EndsTheAgentOnce) {
  AgentRun run;
  auto session = run.started({"--stubborn"});
  pid_t pid = run.agent_pid();
  std::weak_ptr<AcpSession> watch = session;
  auto other_share = session;
  session.reset();
  EXPECT_EQ(::kill(pid, 0), 0);  // a share remains
  auto released = std::async(std::launch::async, [&] { other_share.reset(); });
  within_guard(released);
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(group_gone(pid));
  EXPECT_TRUE(run.events.of_kind<ExitEvent>().empty());
}

TEST(AcpSessionRelease, AnOverLongLineEndsTheSessionLikeAnExit) {
  AgentRun run;
  auto session = run.started({"--turn", "long-line", std::to_string(wire::kMaxLine + 1)});
  auto answer = session->prompt("Hello");
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().starts_with("acp-exited")) << answer.error();
  ASSERT_TRUE(run.events.wait_for([](const auto& e) { return std::holds_alternative<ExitEvent>(e); }));
  auto exits = run.events.of_kind<ExitEvent>();
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(answer.error(), exits[0].code ? "acp-exited:" + std::to_string(*exits[0].code) : "acp-exited");
  EXPECT_TRUE(group_gone(run.agent_pid()));
}

// An agent that prints without reading: nothing that writes to it may wait.
TEST(AcpSessionFaults, AFloodingAgentBlocksNeitherAnswersNorTheEnd) {
  AgentRun run;
  auto session = run.started({"--turn", "flood", "20000"});
  auto turn = prompt_async(session);
  // Twenty thousand requests and their answers take a quarter of a minute
  // under the sanitizer on an idle core, and several times that beside
  // other tests on two.
  ASSERT_TRUE(run.events.wait_for([](const auto& e) { return test::is_text(e, "flooded"); }, 5min));

  auto answered = std::async(std::launch::async, [&] {
    auto answer = session->answer(1, true);
    session->cancel();
    return answer;
  });
  EXPECT_TRUE(within_guard(answered));
  auto ended = std::async(std::launch::async, [&] {
    session->inner().request_stop();
    return session->inner().reap(session->inner().timeouts().reap_grace);
  });
  within_guard(ended);
  EXPECT_EQ(turn.answer(), std::unexpected("acp-closed"));
  pid_t pid = run.agent_pid();
  auto released = std::async(std::launch::async, [&] { session.reset(); });
  within_guard(released);
  EXPECT_TRUE(group_gone(pid));
}

// True once the agent has exited for good: its leader is a zombie and no
// other thread of it is left (until the last one goes, its descriptors, the
// read end of its input among them, stay open).
bool has_exited_for_good(pid_t pid) {
  std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream stat(proc + "/stat");
  std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  auto close = all.rfind(')');
  if (close == std::string::npos || close + 2 >= all.size() || all[close + 2] != 'Z') return false;
  std::error_code error;
  auto tasks = std::distance(std::filesystem::directory_iterator(proc + "/task", error), {});
  return !error && tasks == 1;
}

// The agent exits while its child keeps its output open: only the failed
// write tells.
TEST(AcpSessionFaults, AFailedWriteReapsAnAgentWhoseChildHoldsItsOutput) {
  AgentRun run;
  auto session = run.started({"--turn", "exit-with-child", "7"});
  auto turn = prompt_async(session);
  ASSERT_TRUE(run.events.wait_for([](const auto& e) { return test::is_text(e, "leaving"); }));
  pid_t pid = run.agent_pid();
  ASSERT_TRUE(quillora::test::eventually([&] { return has_exited_for_good(pid); }, kGuard));

  session->cancel();
  EXPECT_EQ(turn.answer(), std::unexpected("acp-exited:7"));
  ASSERT_TRUE(run.events.wait_for([](const auto& e) { return std::holds_alternative<ExitEvent>(e); }));
  EXPECT_EQ(run.events.of_kind<ExitEvent>(), std::vector<ExitEvent>{ExitEvent{7}});
  EXPECT_TRUE(session->inner().exited());
  EXPECT_TRUE(group_gone(pid));  // the agent reaped, its child killed
}

}  // namespace
}  // namespace quillora::acp::session
