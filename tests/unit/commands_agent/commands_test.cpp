// The page's bridge commands through the real dispatcher of the shell over
// the headless backend, with a real bridge on a real socket.
#include <gtest/gtest.h>

#include "unit/mcp/bridge_fixture.h"
#include "unit/shell/shell_fixture.h"

namespace quillora::test {
namespace {

using framework::IpcAnswer;
using mcp::testing::Client;
using ordered = nlohmann::ordered_json;

// Drives the bridge from both ends. call() plays the page and sends a command under a window's
// label through the shell's dispatcher, while Client plays an outside program on the bridge's
// socket. The state they share is the bridge itself: exposures belong to windows, approvals and
// permissions to connections. A client has to say hello before a command can name its connection
// id, and a document must be exposed and the client approved before its requests are forwarded to
// the page.
class BridgeClientCommands : public ShellTest {
 protected:
  // One document window and one presenter window are opened so that tests can tell which kinds of
  // window a broadcast reaches.
  void SetUp() override {
    start();
    open_window("document-1");
    open_window("presenter-document-1");
  }

  mcp::McpBridge& bridge() { return *desktop().mcp; }
  // The directory that holds the bridge's socket app.sock, its token file and remembered.json.
  std::filesystem::path folder() { return *bridge().folder(); }

  // Sends a command as the window with this label and waits for it to settle. A timeout is
  // recorded with EXPECT, since an ASSERT cannot return from a function that has a value to give
  // back, so the test carries on with whatever answer is there.
  IpcAnswer call(std::string_view label, const std::string& command, nlohmann::json args = nlohmann::json::object()) {
    auto pending = harness_.invoke(label, command, std::move(args));
    EXPECT_TRUE(wait([&] { return pending.settled(); })) << command;
    return pending.answer();
  }

  // A client that passed the hello; its connection id.
  std::string hello(Client& client, const std::string& name) {
    auto reply = client.hello(bridge().token(), name);
    EXPECT_TRUE(reply.has_value());
    return reply ? (*reply)["connectionId"].get<std::string>() : std::string();
  }

  // The expected answer of a successful command; nullptr is for commands that return no data. The
  // ordered JSON type keeps keys in the order they were written.
  static IpcAnswer resolved(ordered value) { return IpcAnswer{true, std::move(value)}; }
};

// With nothing but the exposed flag, the entry takes the calling window's label as its document,
// "Untitled" as its title, an empty digest, one page and a clean state.
TEST_F(BridgeClientCommands, SharingUsesTheCallingWindowAndItsDefaults) {
  EXPECT_EQ(call("document-1", "agent_set_exposure", {{"exposed", true}}), resolved(nullptr));
  auto shared = bridge().list_exposed();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].window, "document-1");
  EXPECT_EQ(shared[0].document, "document-1");
  EXPECT_EQ(shared[0].title, "Untitled");
  EXPECT_EQ(shared[0].digest, "");
  EXPECT_EQ(shared[0].page_count, 1u);
  EXPECT_FALSE(shared[0].dirty);

  // 2^40 does not fit in 32 bits, so a page count narrowed on its way to the bridge would show up
  // here.
  const std::uint64_t big = std::uint64_t{1} << 40;
  call("document-1", "agent_set_exposure",
       {{"exposed", true},
        {"document", "talk.vexa"},
        {"title", "Talk"},
        {"pageCount", big},
        {"digest", "d"},
        {"dirty", true}});
  shared = bridge().list_exposed();
  EXPECT_EQ(shared.at(0).title, "Talk");
  EXPECT_EQ(shared.at(0).page_count, big);
  EXPECT_TRUE(shared.at(0).dirty);
  // Every call replaces the whole entry; null counts as absent.
  call("document-1", "agent_set_exposure", {{"exposed", true}, {"document", "talk.vexa"}, {"title", nullptr}});
  EXPECT_EQ(bridge().list_exposed().at(0).title, "Untitled");
  EXPECT_EQ(bridge().list_exposed().at(0).page_count, 1u);

  // A page count is unsigned, so -1 fails the command instead of turning into a huge number. The
  // call after it shows that withdrawing ignores the other arguments and removes the entry.
  EXPECT_FALSE(call("document-1", "agent_set_exposure", {{"exposed", true}, {"pageCount", -1}}).ok);
  call("document-1", "agent_set_exposure", {{"exposed", false}, {"title", "ignored"}});
  EXPECT_TRUE(bridge().list_exposed().empty());
}

TEST_F(BridgeClientCommands, ClientsAreListedAsRecordsAndBroadcastSorted) {
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  // Permissions may come as a plain array, read in the order read, selection, propose: here true,
  // false, true. The listing below shows them under their names.
  EXPECT_EQ(call("main", "agent_set_permissions",
                 {{"connectionId", id}, {"permissions", {true, false, true}}, {"readOnly", true}}),
            resolved(nullptr));

  auto listed = call("main", "agent_list_clients");
  ASSERT_TRUE(listed.ok);
  ASSERT_EQ(listed.value.size(), 1u);
  const auto connected_at = listed.value[0]["connectedAt"].get<std::uint64_t>();
  EXPECT_GT(connected_at, 0u);
  // Compares text, not parsed values, because the order of keys is part of what is checked: the
  // listing keeps the record's own order, while the broadcast further down has its keys sorted.
  // The doubled braces are fmt's escape for single ones.
  EXPECT_EQ(listed.value.dump(), fmt::format("[{{\"id\":\"{}\",\"clientName\":\"Writer\",\"connectedAt\":{},"
                                             "\"permissions\":{{\"read\":true,\"selection\":false,\"propose\":true}},"
                                             "\"readOnly\":true,\"remembered\":false,\"approved\":false}}]",
                                             id, connected_at));

  // The broadcast reaches document windows, never presenter consoles.
  const std::string expected_detail = fmt::format(
      "{{\"clients\":[{{\"approved\":false,\"clientName\":\"Writer\",\"connectedAt\":{},\"id\":\"{}\","
      "\"permissions\":{{\"propose\":true,\"read\":true,\"selection\":false}},\"readOnly\":true,"
      "\"remembered\":false}}]}}",
      connected_at, id);
  // Looks through every script the window was given, because other states may have been broadcast
  // before this one, such as the client's state before its permissions changed.
  auto has_state = [&](std::string_view label) {
    for (const auto& script : evals(label)) {
      if (script.find("vexa-host-agent-state") != std::string::npos &&
          script.find(expected_detail) != std::string::npos) {
        return true;
      }
    }
    return false;
  };
  EXPECT_TRUE(wait([&] { return has_state("document-1") && has_state("main"); }));
  // Checked after the other two windows have the state, so the broadcast is known to have gone out
  // by the time its absence here is tested.
  EXPECT_FALSE(has_state("presenter-document-1"));

  // The named form must be complete: leaving out propose fails the command with an error that
  // names the field, and no default is filled in.
  auto missing =
      call("main", "agent_set_permissions",
           {{"connectionId", id}, {"permissions", {{"read", true}, {"selection", true}}}, {"readOnly", true}});
  EXPECT_EQ(missing, (IpcAnswer{false,
                                "invalid args `permissions` for command `agent_set_permissions`: "
                                "missing field `propose`"}));
}

// The page learns that an approval could not be remembered: the client is
// approved for this run, which the answer says, with the warning, and it is
// shown as not remembered.
TEST_F(BridgeClientCommands, AnApprovalThatCannotBeSavedIsApprovedWithAWarning) {
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  std::filesystem::create_directory(folder() / "remembered.json");  // the rename over it fails
  auto answer = call("main", "agent_approve_client", {{"connectionId", id}, {"approved", true}, {"remember", true}});
  EXPECT_TRUE(answer.ok) << "approved, yet answered as failed";
  // A plain approval answers null, so an object with a warning is how the page can tell that the
  // approval holds for this run alone.
  ASSERT_TRUE(answer.value.is_object() && answer.value.contains("warning")) << answer.value.dump();
  const std::string warning = answer.value["warning"].get<std::string>();
  // Only the two ends of the text are compared; what stands between them is left open.
  EXPECT_TRUE(warning.starts_with("could not save remembered MCP approvals: ")) << warning;
  EXPECT_TRUE(warning.ends_with("approving for this run only")) << warning;
  EXPECT_EQ(call("main", "agent_list_remembered_mcp_clients"), resolved(ordered::array()));
  auto listed = call("main", "agent_list_clients");
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["approved"], true);
  EXPECT_EQ(listed.value[0]["remembered"], false);
}

// Walks one client through its whole life. Forgetting a name that was not remembered and
// disconnecting an unknown connection both succeed quietly, so the page may repeat either command
// without handling an error.
TEST_F(BridgeClientCommands, ApprovingRememberingForgettingAndDisconnecting) {
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  EXPECT_EQ(call("main", "agent_approve_client", {{"connectionId", id}, {"approved", true}, {"remember", true}}),
            resolved(nullptr));
  EXPECT_EQ(call("main", "agent_list_remembered_mcp_clients"), resolved(ordered::array({"Writer"})));
  EXPECT_EQ(call("main", "agent_list_clients").value[0]["approved"], true);

  EXPECT_EQ(call("main", "agent_forget_remembered", {{"clientName", "Writer"}}), resolved(nullptr));
  EXPECT_EQ(call("main", "agent_list_remembered_mcp_clients"), resolved(ordered::array()));
  EXPECT_EQ(call("main", "agent_forget_remembered", {{"clientName", "nobody"}}), resolved(nullptr));

  EXPECT_EQ(call("main", "agent_disconnect_client", {{"connectionId", id}}), resolved(nullptr));
  EXPECT_EQ(call("main", "agent_list_clients"), resolved(ordered::array()));
  // The test's client keeps its end open after the disconnect, and its next request is answered
  // with a message saying so.
  auto reply = client.request({{"id", 1}, {"method", "tools/list"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["message"], "connection was disconnected");
  EXPECT_EQ(call("main", "agent_disconnect_client", {{"connectionId", "conn-77"}}), resolved(nullptr));
}

TEST_F(BridgeClientCommands, ThePageAnswersForwardedRequests) {
  call("document-1", "agent_set_exposure", {{"exposed", true}, {"document", "talk.vexa"}});
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  // Approved without being remembered, which is enough for the bridge to forward requests to the
  // page during this run.
  call("main", "agent_approve_client", {{"connectionId", id}, {"approved", true}, {"remember", false}});

  // The request ids the page was sent, in order.
  auto request_ids = [&] {
    std::vector<std::string> ids;
    for (const auto& script : evals("document-1")) {
      auto at = script.find("\"requestId\":\"");
      if (script.find("vexa-host-mcp-request") == std::string::npos || at == std::string::npos) continue;
      // 13 is the length of the text searched for, "requestId":" with its quotes and colon, so the
      // position moves to the first character of the id. The id runs up to the next quote.
      at += 13;
      ids.push_back(script.substr(at, script.find('"', at) - at));
    }
    return ids;
  };
  // A null is a real answer, not a missing one. The object has its keys out of order at both
  // levels; nlohmann::json sorts them, so the client must read {"b":{"a":2,"z":1},"ok":true}.
  const nlohmann::json responses[] = {
      nullptr, nlohmann::json::array({1, "x"}), {{"ok", true}, {"b", {{"z", 1}, {"a", 2}}}}};
  for (std::size_t i = 0; i < std::size(responses); ++i) {
    client.send_line({{"id", "r"}, {"method", "vexa_get_document"}, {"params", {{"document", "talk.vexa"}}}});
    // The scripts pile up over the rounds, so round i waits for i + 1 ids and then takes the last.
    // Taking it sooner could pick up the id of a request already answered.
    ASSERT_TRUE(wait([&] { return request_ids().size() == i + 1; }));
    const std::string request_id = request_ids().back();
    // An answer with an unknown id is accepted and dropped; the real request stays open for the
    // next call.
    EXPECT_EQ(call("document-1", "agent_mcp_respond", {{"requestId", "req-unknown"}, {"response", 1}}),
              resolved(nullptr));
    EXPECT_EQ(call("document-1", "agent_mcp_respond", {{"requestId", request_id}, {"response", responses[i]}}),
              resolved(nullptr));
    // The first answer settles the request. This second one also resolves, but the client must
    // still receive the first, as the comparison below shows.
    EXPECT_EQ(call("document-1", "agent_mcp_respond", {{"requestId", request_id}, {"response", "again"}}),
              resolved(nullptr));
    auto reply = client.line();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, nlohmann::json({{"id", "r"}, {"result", responses[i]}}).dump());
  }
}

TEST_F(BridgeClientCommands, ADestroyedWindowStopsSharingAndTheExitRemovesTheFiles) {
  call("document-1", "agent_set_exposure", {{"exposed", true}});
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  call("main", "agent_approve_client", {{"connectionId", id}, {"approved", true}, {"remember", false}});
  ASSERT_TRUE(app().window("document-1")->destroy().has_value());
  // Lets the shell process the destruction before the client asks; the request must find the
  // window's exposure already withdrawn.
  harness_.pump();
  auto reply = client.request({{"id", 1}, {"method", "vexa_get_document"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["reason"], "no-document");

  // The path is kept for after the exit, where it serves to check that the file is gone and that a
  // new connection fails.
  const auto socket = folder() / "app.sock";
  ASSERT_TRUE(std::filesystem::exists(folder() / "token"));
  harness_.fire_exit_request();
  ASSERT_TRUE(wait([&] { return harness_.ended(); }));
  EXPECT_FALSE(std::filesystem::exists(socket));
  EXPECT_FALSE(std::filesystem::exists(folder() / "token"));
  // The connection made before the exit still gets an answer to its request, a message that it was
  // disconnected.
  reply = client.request({{"id", 2}, {"method", "tools/list"}});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["result"]["message"], "connection was disconnected");
  EXPECT_FALSE(mcp::transport::connect_to(socket).has_value());
}

TEST_F(BridgeClientCommands, TheApplicationsStopEndsAWaitForThePage) {
  call("document-1", "agent_set_exposure", {{"exposed", true}});
  Client client(folder() / "app.sock");
  const std::string id = hello(client, "Writer");
  call("main", "agent_approve_client", {{"connectionId", id}, {"approved", true}, {"remember", false}});
  client.send_line({{"id", 1}, {"method", "vexa_get_document"}});
  // Shutting down before the page has been sent the request would not test the wait, so this holds
  // until the request script has reached the window.
  ASSERT_TRUE(wait([&] {
    for (const auto& script : evals("document-1")) {
      if (script.find("vexa-host-mcp-request") != std::string::npos) return true;
    }
    return false;
  }));
  // The page never answers; the bridge would wait 30 seconds.
  runtime_->shutdown();
  // 10 s is well short of the bridge's own 30 s limit, so a reply in that time comes from the
  // shutdown. The client sees the same message as for a page that did not answer in time.
  auto reply = client.reply(10s);
  ASSERT_TRUE(reply.has_value()) << "the stop did not end the wait";
  EXPECT_EQ((*reply)["result"], (nlohmann::json{{"message", "document window did not respond in time"},
                                                {"ok", false},
                                                {"reason", "internal"}}));
}

}  // namespace
}  // namespace quillora::test
