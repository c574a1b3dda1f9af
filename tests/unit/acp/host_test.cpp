// The agent host and the session commands over the headless backend: the
// stand-in agent started in a window's folder on the login PATH, turns,
// permission asks, cancelling, and every way a session ends.

#include <signal.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "acp_app.h"

namespace quillora::acp::testing {
namespace {

using test::group_gone;

class AgentHost : public ::testing::Test {
 protected:
  AcpApp app_;
};

TEST_F(AgentHost, AStartRunsTheChosenAgentInTheWindowsFolderOnTheLoginPath) {
  app_.open("main");
  app_.choose_standin({"--turn", "normal"});
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok) << started.answer.value.dump();
  EXPECT_EQ(started.answer.value.dump(), R"({"id":1,"agent":"Stand-in agent","mcp":false})");

  PendingCall turn = app_.start_call("main", "acp_prompt", {{"id", started.id}, {"text", "6*7"}});
  auto report = app_.report("main", started.channel);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["cwd"], app_.home().string());
  EXPECT_TRUE((*report)["path"].get<std::string>().starts_with(app_.shell_.bin.string() + ":"))
      << "the login shell's PATH: " << (*report)["path"];
  EXPECT_EQ((*report)["mcp"], json::array());

  auto ask = app_.wait_event("main", started.channel, "permission");
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ(ask->dump(), R"({"kind":"permission","ticket":1,"title":"Read notes","toolKind":"read","canAllow":true})");
  EXPECT_EQ(app_.call("main", "acp_permission", {{"id", started.id}, {"ticket", 1}, {"allow", true}}),
            AcpApp::ok(nullptr));
  EXPECT_EQ(app_.settle(turn), AcpApp::ok({{"stopReason", "end_turn"}}));
  EXPECT_TRUE(app_.logged(R"("outcome":{"optionId":"yes","outcome":"selected"})"));
  EXPECT_TRUE(app_.wait_event("main", started.channel, "tool").has_value());

  EXPECT_EQ(app_.call("main", "acp_permission", {{"id", started.id}, {"ticket", 1}, {"allow", true}}),
            AcpApp::error("acp-closed"))
      << "a ticket is answered once";
  EXPECT_EQ(app_.call("main", "acp_stop", {{"id", started.id}}), AcpApp::ok(nullptr));
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
  EXPECT_EQ(app_.call("main", "acp_prompt", {{"id", started.id}, {"text", "again"}}), AcpApp::error("acp-closed"));
}

TEST(AgentHostMcp, TheLaunchersServerIsOfferedOnlyWhenThereIsOne) {
  for (bool with_launcher : {false, true}) {
    AppOptions options;
    if (with_launcher) options.launcher = quillora::session::Launcher{kNode, "/opt/q/host/session-host.mjs", "/opt/q/bin/quillora"};
    AcpApp app(options);
    app.open("main");
    app.choose_standin();
    auto started = app.start("main");
    ASSERT_TRUE(started.answer.ok) << started.answer.value.dump();
    EXPECT_EQ(started.answer.value["mcp"], with_launcher);
    PendingCall turn = app.start_call("main", "acp_prompt", {{"id", started.id}, {"text", "hi"}});
    auto report = app.report("main", started.channel);
    ASSERT_TRUE(report.has_value());
    json offered = with_launcher ? json::array({{{"name", "quillora"}, {"command", kNode},
                                                 {"args", {"/opt/q/bin/quillora", "mcp"}}}})
                                 : json::array();
    EXPECT_EQ((*report)["mcp"], offered);
    EXPECT_EQ(app.settle(turn), AcpApp::ok({{"stopReason", "end_turn"}}));
  }
}

TEST_F(AgentHost, ASecondStartEndsTheFirstAndStaleIdsAreClosed) {
  app_.open("main");
  app_.choose_standin({"--turn", "asks", "1"});
  auto first = app_.start("main");
  auto second = app_.start("main");
  ASSERT_TRUE(first.answer.ok && second.answer.ok) << second.answer.value.dump();
  EXPECT_NE(first.id, second.id);
  ASSERT_EQ(app_.pids().size(), 2u);
  EXPECT_TRUE(group_gone(app_.pids()[0])) << "the first agent was ended";

  const json stale = {{"id", first.id}};
  EXPECT_EQ(app_.call("main", "acp_prompt", {{"id", first.id}, {"text", "x"}}), AcpApp::error("acp-closed"));
  EXPECT_EQ(app_.call("main", "acp_cancel", stale), AcpApp::error("acp-closed"));
  EXPECT_EQ(app_.call("main", "acp_permission", {{"id", first.id}, {"ticket", 1}, {"allow", false}}),
            AcpApp::error("acp-closed"));
  // Another window's id is not this window's.
  app_.open("document-1");
  EXPECT_EQ(app_.call("document-1", "acp_cancel", {{"id", second.id}}), AcpApp::error("acp-closed"));

  // A stop with a stale id leaves the current session running.
  EXPECT_EQ(app_.call("main", "acp_stop", stale), AcpApp::ok(nullptr));
  EXPECT_EQ(app_.call("main", "acp_stop", {{"id", 999}}), AcpApp::ok(nullptr));
  PendingCall turn = app_.start_call("main", "acp_prompt", {{"id", second.id}, {"text", "x"}});
  auto ask = app_.wait_event("main", second.channel, "permission");
  ASSERT_TRUE(ask.has_value()) << "the second session still runs";

  // A cancel answers the open ask; its ticket is then closed.
  EXPECT_EQ(app_.call("main", "acp_cancel", {{"id", second.id}}), AcpApp::ok(nullptr));
  EXPECT_EQ(app_.settle(turn), AcpApp::ok({{"stopReason", "cancelled"}}));
  EXPECT_EQ(app_.call("main", "acp_permission", {{"id", second.id}, {"ticket", (*ask)["ticket"]}, {"allow", true}}),
            AcpApp::error("acp-closed"));
}

TEST_F(AgentHost, AllowingAnAskThatCannotBeAllowedAnswersCancelled) {
  app_.open("main");
  app_.choose_standin({"--turn", "asks", "1", "--no-allow"});
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok);
  PendingCall turn = app_.start_call("main", "acp_prompt", {{"id", started.id}, {"text", "x"}});
  auto ask = app_.wait_event("main", started.channel, "permission");
  ASSERT_TRUE(ask.has_value());
  EXPECT_EQ((*ask)["canAllow"], false);
  EXPECT_EQ(app_.call("main", "acp_permission", {{"id", started.id}, {"ticket", (*ask)["ticket"]}, {"allow", true}}),
            AcpApp::ok(nullptr));
  EXPECT_TRUE(app_.logged(R"("result":{"outcome":{"outcome":"cancelled"}})"));
  // The stand-in leaves a cancelled ask's turn to the cancel that follows.
  EXPECT_EQ(app_.call("main", "acp_cancel", {{"id", started.id}}), AcpApp::ok(nullptr));
  EXPECT_EQ(app_.settle(turn), AcpApp::ok({{"stopReason", "cancelled"}}));
}

// A page that takes its events in slowly (its listener answers each with a
// promise it settles later) sees a turn's answer only after every event of
// the turn, and a turn the agent's exit ended rejected only after the exit.
TEST(AgentHostOrder, ThePageSeesATurnsEndAfterItsEvents) {
  struct Case {
    const char* name;
    std::vector<std::string> turn;
    IpcAnswer answer;
    std::size_t events;
    const char* last;
  };
  const Case cases[] = {
      {"a turn of many chunks", {"--turn", "chunks", "50"}, AcpApp::ok({{"stopReason", "end_turn"}}), 50, "text"},
      {"an agent that exits mid-turn", {"--turn", "exit", "3"}, AcpApp::error("acp-exited:3"), 2, "exit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcpApp app;
    app.open("main");
    app.choose_standin(c.turn);
    auto started = app.start("main");
    ASSERT_TRUE(started.answer.ok) << started.answer.value.dump();
    auto& page = app.backend();
    page.answer_channel_with_promises(started.channel);
    PendingCall turn = app.start_call("main", "acp_prompt", {{"id", started.id}, {"text", "go"}});
    // The page takes each event as it comes, one promise at a time.
    ASSERT_TRUE(app.harness().run_until([&] {
      (void)page.settle_channel_promise(started.channel);
      return turn.settled();
    }));
    EXPECT_EQ(turn.answer(), c.answer);
    EXPECT_EQ(turn.messages_before_answer(), c.events) << "the answer overtook the turn's events";
    const auto events = app.events("main", started.channel);
    ASSERT_EQ(events.size(), c.events);
    EXPECT_EQ(events.back()["kind"], c.last);
  }
}

TEST_F(AgentHost, ACancelWithoutATurnStillTellsTheAgent) {
  app_.open("main");
  app_.choose_standin();
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok);
  EXPECT_EQ(app_.call("main", "acp_cancel", {{"id", started.id}}), AcpApp::ok(nullptr));
  EXPECT_TRUE(app_.logged(R"("method":"session/cancel")"));
}

TEST_F(AgentHost, APageThatWentAwayEndsItsSessionAtTheNextEvent) {
  app_.open("main");
  app_.choose_standin();
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok);
  app_.harness().drop_channel("main", started.channel);
  PendingCall turn = app_.start_call("main", "acp_prompt", {{"id", started.id}, {"text", "x"}});
  EXPECT_EQ(app_.settle(turn), AcpApp::error("acp-closed"));
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
}

TEST_F(AgentHost, AStartWhosePageIsGoneIsNotKept) {
  app_.open("main");
  // Greets far longer than the drop takes to come on a busy machine.
  app_.choose_standin({"--init-delay", "5000"});
  std::string channel = app_.harness().create_channel("main");
  PendingCall start = app_.start_call("main", "acp_start", {{"events", channel}});
  ASSERT_TRUE(app_.logged("initialize"));
  app_.harness().drop_channel("main", channel);
  EXPECT_EQ(app_.settle(start), AcpApp::error("acp-closed"));
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
}

// Quitting does not wait out a handshake: the half-greeted agent is ended.
TEST_F(AgentHost, QuittingDuringAStartEndsTheNewAgent) {
  app_.app().emplace<app::AppStop>();
  app_.open("main");
  app_.choose_standin({"--init-delay", "15000"});
  std::string channel = app_.harness().create_channel("main");
  PendingCall start = app_.start_call("main", "acp_start", {{"events", channel}});
  ASSERT_TRUE(app_.logged("initialize"));
  app_.app().state<app::Desktop>().begin_quit();
  app::request_stop(app_.app());
  EXPECT_EQ(app_.settle(start, 5s), AcpApp::error("acp-not-available"));
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
}

TEST_F(AgentHost, StartRefusals) {
  app_.open("main");
  EXPECT_EQ(app_.start("main").answer, AcpApp::error("acp-not-configured")) << "nothing chosen";
  ASSERT_TRUE(app_.host().keep({agents::Choice::kAntigravity, std::nullopt}));
  EXPECT_EQ(app_.start("main").answer, AcpApp::error("acp-not-installed")) << "no agy on the login PATH";
  app_.choose_standin({"--version", "2"});
  EXPECT_EQ(app_.start("main").answer, AcpApp::error("acp-unsupported-version"));
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
  // A window that is not a document window, and a page of another origin.
  app_.open("presenter-main");
  EXPECT_EQ(app_.start("presenter-main").answer, AcpApp::error("acp-not-available"));
  app_.open("document-1", WindowUrl::external("http://127.0.0.1:9/elsewhere"));
  EXPECT_EQ(app_.start("document-1").answer, AcpApp::error("acp-not-available"));
}

TEST_F(AgentHost, TheUsedUpIdOfAFailedStartIsNotGivenAgain) {
  app_.open("main");
  app_.choose_standin({"--init-exit", "3"});
  EXPECT_EQ(app_.start("main").answer, AcpApp::error("acp-exited:3"));
  app_.choose_standin();
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok);
  EXPECT_EQ(started.id, 2u);
}

TEST_F(AgentHost, StoppingAWindowAndShuttingDownEndEveryAgent) {
  app_.open("main");
  app_.open("document-1");
  app_.open("document-2");
  app_.choose_standin({"--stubborn"});
  for (const char* label : {"main", "document-1", "document-2"}) ASSERT_TRUE(app_.start(label).answer.ok) << label;
  auto pids = app_.pids();
  ASSERT_EQ(pids.size(), 3u);
  app_.host().stop_window("main");
  EXPECT_TRUE(group_gone(pids[0])) << "even an agent that ignores SIGTERM";
  app_.host().shutdown();
  EXPECT_TRUE(group_gone(pids[1]));
  EXPECT_TRUE(group_gone(pids[2]));
}

TEST_F(AgentHost, StoppingAWindowReleasesTheSessionLater) {
  app_.open("main");
  app_.choose_standin();
  auto started = app_.start("main");
  ASSERT_TRUE(started.answer.ok);
  auto session = app_.host().session("main", started.id);
  ASSERT_TRUE(session);
  std::weak_ptr<session::AcpSession> watched = *session;
  session->reset();
  app_.host().stop_window("main");
  EXPECT_TRUE(group_gone(app_.pids().at(0)));
  EXPECT_TRUE(::quillora::test::eventually([&] { return watched.expired(); }));
}

// Stopping a window, as a reload or a close does on the main thread, only
// asks the agent to end: its grace period is waited out elsewhere.
TEST(AgentHostEnding, StoppingAWindowDoesNotWaitForTheAgent) {
  wire::Timeouts timeouts = quick_timeouts();
  timeouts.reap_grace = 5s;
  AcpApp app({.launcher = std::nullopt, .timeouts = timeouts});
  app.open("main");
  app.choose_standin({"--stubborn"});
  auto started = app.start("main");
  ASSERT_TRUE(started.answer.ok);
  const pid_t agent = app.pids().at(0);
  app.host().stop_window("main");
  EXPECT_EQ(::kill(-agent, 0), 0) << "stop_window waited out the agent's grace period";
  EXPECT_FALSE(app.host().session("main", started.id).has_value());
  EXPECT_TRUE(group_gone(agent)) << "ended after its grace period, though it ignores SIGTERM";
}

// An agent a reload ended just before quitting is still being waited for on
// a thread of its own: quitting waits for it too, so none outlives the
// application.
TEST(AgentHostEnding, QuittingWaitsForAnAgentEndedJustBefore) {
  AcpApp app;
  app.open("main");
  app.choose_standin({"--stubborn"});
  ASSERT_TRUE(app.start("main").answer.ok);
  const pid_t agent = app.pids().at(0);
  app.host().stop_window("main");
  app.host().shutdown();
  EXPECT_NE(::kill(-agent, 0), 0) << "quitting left an agent that was still being ended";
}

// Three agents that ignore the end of their input, each of which exits on
// SIGTERM only once all three have had it. Ended one after another, the
// first would wait for the others until its group is killed, never seeing
// them: that every one saw all three proves they were signalled together.
TEST(AgentHostEnding, QuittingEndsEveryAgentTogether) {
  wire::Timeouts timeouts = quick_timeouts();
  timeouts.reap_grace = 200ms;
  timeouts.term_wait = 20s;
  AcpApp app({.launcher = std::nullopt, .timeouts = timeouts});
  const std::filesystem::path signals = app.home() / "signals";
  std::filesystem::create_directories(signals);
  app.choose_standin({"--await-siblings", signals.string(), "3"});
  for (const char* label : {"main", "document-1", "document-2"}) {
    app.open(label);
    ASSERT_TRUE(app.start(label).answer.ok) << label;
  }
  const auto agents = app.pids();
  ASSERT_EQ(agents.size(), 3u);
  app.host().shutdown();
  for (pid_t agent : agents) {
    EXPECT_TRUE(std::filesystem::exists(signals / ("saw-all-" + std::to_string(agent))))
        << agent << " was signalled while the others were not yet";
    EXPECT_TRUE(group_gone(agent));
  }
}

// Five turns wait for silent agents; the pool that runs tasks has fewer
// workers, and other commands still answer.
TEST(AgentHostWorkers, TurnsInFlightHoldNoTaskWorker) {
  AcpApp app({.launcher = std::nullopt, .workers = 2});
  app.choose_standin({"--turn", "silent"});
  std::vector<PendingCall> turns;
  for (int n = 0; n < 5; ++n) {
    std::string label = n == 0 ? "main" : "document-" + std::to_string(n);
    app.open(label);
    auto started = app.start(label);
    ASSERT_TRUE(started.answer.ok) << label << started.answer.value.dump();
    turns.push_back(app.start_call(label, "acp_prompt", {{"id", started.id}, {"text", "wait"}}));
  }
  EXPECT_TRUE(app.logged(R"("method":"session/prompt")"));
  EXPECT_TRUE(app.call("main", "acp_agents", json::object(), 10s).ok);
  EXPECT_TRUE(app.call("main", "terminal_agent_clis", json::object(), 10s).ok);
  for (auto& turn : turns) EXPECT_FALSE(turn.settled());
  app.host().shutdown();
  for (auto& turn : turns) EXPECT_EQ(app.settle(turn), AcpApp::error("acp-closed"));
}

}  // namespace
}  // namespace quillora::acp::testing
