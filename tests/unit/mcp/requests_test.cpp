// What a connected client may ask, and how forwarded requests travel to the
// page and back.
#include <gtest/gtest.h>

#include "bridge_fixture.h"

namespace quillora::mcp::testing {
namespace {

// Builds the one form every refusal here has: a fixed reason for the client to act on and a
// message to read. Tests compare the whole object, so a changed wording or an added field fails
// them.
base::json failure(std::string_view reason, std::string_view message) {
  return {{"message", message}, {"ok", false}, {"reason", reason}};
}

const base::json kDisconnected = failure("not-allowed", "connection was disconnected");
const base::json kNotApproved = failure("not-allowed", "connection has not been approved in Quillora");
const base::json kReadDisabled = failure("not-allowed", "read permission is disabled");
const base::json kNoDocument = failure("no-document", "no matching document is shared with AI");
const base::json kNoDispatcher = failure("internal", "desktop dispatcher unavailable");
// The same silence of the page has two reasons: other requests report "internal", speech requests
// report "busy" as below. Only the reason tells them apart, since the message is the same.
const base::json kLate = failure("internal", "document window did not respond in time");
const base::json kBusy = failure("busy", "document window did not respond in time");
// The "ok": true matters for speech: such an answer is checked against sharing and permissions
// again before it is passed on, while a failure is not.
const base::json kAnswer = {{"ok", true}, {"source", "[title: Talk]"}};
// Only read is off, so a refusal in a case that uses this can come from nothing but the missing
// read permission.
const AgentPermissions kNoRead{.read = false, .selection = true, .propose = true};

using Step = std::function<void(McpBridge& bridge, const std::string& connection)>;

// Stands in where a case has no step. An empty std::function would throw when called, and the test
// calls both steps without asking.
void nothing(McpBridge&, const std::string&) {}
void share_one(McpBridge& bridge, const std::string&) { bridge.set_exposure("document-1", shared("talk.vexa")); }
// Two windows share at once, so a request that names no document is ambiguous. With "b.vexa"
// named, it must go to document-2 and not to the window shared last.
void share_two(McpBridge& bridge, const std::string&) {
  bridge.set_exposure("document-2", shared("b.vexa"));
  bridge.set_exposure("document-1", shared("a.vexa"));
}
// Takes approval away but leaves the socket open. A later tools/list is then told the connection
// was disconnected.
void decline(McpBridge& bridge, const std::string& connection) { bridge.approve_client(connection, false, false); }
void read_off(McpBridge& bridge, const std::string& connection) { bridge.set_permissions(connection, kNoRead, false); }
// An exposure without a document withdraws what the window shared.
void unshare(McpBridge& bridge, const std::string&) { bridge.set_exposure("document-1", std::nullopt); }
// The window keeps sharing, but another document. This tells a check of the document apart from a
// check that the window merely shares something.
void reshare_other(McpBridge& bridge, const std::string&) { bridge.set_exposure("document-1", shared("other.vexa")); }
// Shares a document first, so that the missing dispatcher is the only thing left that can fail the
// request.
void no_dispatcher(McpBridge& bridge, const std::string&) {
  share_one(bridge, "");
  bridge.set_dispatcher(nullptr);
}

// One row of the table: the state before the request, the request, what the page does and what
// must come back. The rows use designated initializers, which must follow the order of the fields
// here, so a field moved or inserted has to keep that order. Fields left out take these defaults:
// an approved client, no extra steps, a page that answers kAnswer and nothing forwarded.
struct RpcCase {
  const char* name;
  bool approved = true;
  Step before = nothing;
  std::string method;
  base::json params = base::json::object();
  // What the page does with a forwarded request: first `meanwhile`, then
  // answers with `page_answer` (none: it never answers).
  Step meanwhile = nothing;
  // The outer optional says whether the page answers at all; any JSON value inside is an answer,
  // including an array or a bare number.
  std::optional<base::json> page_answer = kAnswer;
  base::json expected;
  // The window the request went to; none: nothing was forwarded.
  std::optional<std::string> forwarded_to = std::nullopt;
};

// Runs each row against a bridge of its own, with the real page replaced by the fixture's.
class Rpc : public BridgeTest, public ::testing::WithParamInterface<RpcCase> {
 protected:
  // A page that answers is waited for far beyond what answering takes, so
  // that only its answer ends the wait on a busy machine; only the cases
  // whose page never answers wait the short times out.
  Rpc() { times_ = BridgeTimes{.accept_retry = 5ms, .hello = 2s, .request = kEventLimit, .speech = kEventLimit}; }
};

// Calls handle_rpc directly rather than through the socket; the client is connected only to obtain
// a connection id with the wanted approval.
TEST_P(Rpc, AnswersAsTheRulesSay) {
  const RpcCase& c = GetParam();
  // Must come before start_bridge, which makes the bridge with these times. The two limits differ
  // because speech requests have a wait of their own.
  if (!c.page_answer) {
    times_.request = 400ms;
    times_.speech = 600ms;
  }
  auto bridge = start_bridge();
  auto client = connect(*bridge, "Agent", c.approved);
  const std::string connection = bridge->list_clients().at(0).id;
  // The step runs while handle_rpc is still waiting, and its change is complete before the answer
  // is handed back. A second check of a speech answer therefore sees the new state.
  pages_.answer_with([&](const base::json&) {
    c.meanwhile(*bridge, connection);
    return c.page_answer;
  });
  // Runs after connecting because steps such as decline need the connection id, and before the
  // request so that its first checks see the change.
  c.before(*bridge, connection);

  base::json result = bridge->handle_rpc(connection, c.method, c.params);
  EXPECT_EQ(result, c.expected) << result.dump();

  // A refusal must be decided before the page hears of the request. Comparing only the result
  // would miss a request that was refused and forwarded all the same.
  auto forwarded = pages_.events("vexa-host-mcp-request");
  if (!c.forwarded_to) {
    EXPECT_TRUE(forwarded.empty());
    return;
  }
  ASSERT_EQ(forwarded.size(), 1u);
  EXPECT_EQ(forwarded[0].label, *c.forwarded_to);
  const base::json& detail = forwarded[0].detail;
  EXPECT_EQ(detail["method"], c.method);
  // The params reach the page untouched, even when they are an array or hold a document name that
  // is not text.
  EXPECT_EQ(detail["params"], c.params);
  EXPECT_EQ(detail["connectionId"], connection);
  EXPECT_EQ(detail["clientName"], "Agent");
  // An answer that comes after the wait finds nobody and changes nothing.
  bridge->complete_request(detail["requestId"].get<std::string>(), base::json("late"));
}

// The rows go from approval and permissions to the choice of a document, silent pages, the form of
// answers and changes made while the page works. Take SpeechDocumentUnsharedMeanwhile: the request
// passes the first checks and goes to document-1, the page unshares the document and answers ok,
// and the client gets kNoDocument instead of the answer. The same change with vexa_get_document
// lets the answer through. Names must be unique and use only letters and digits, as they become
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rpc,
    ::testing::Values(
        RpcCase{.name = "UnapprovedMayListTools",
                .approved = false,
                .method = "tools/list",
                .expected = {{"ok", true},
                             {"permissions", {{"propose", true}, {"read", true}, {"selection", true}}},
                             {"readOnly", false}}},
        RpcCase{.name = "UnapprovedMayNotListDocuments",
                .approved = false,
                .method = "vexa_list_documents",
                .expected = kNotApproved},
        RpcCase{.name = "DeclinedIsDisconnected",
                .approved = false,
                .before = decline,
                .method = "tools/list",
                .expected = kDisconnected},
        RpcCase{.name = "ToolsListShowsChangedPermissions",
                .before =
                    [](McpBridge& bridge, const std::string& connection) {
                      // Only read stays on and readOnly is set, so the reply must show the new
                      // values and not those the client began with.
                      bridge.set_permissions(connection, {.read = true, .selection = false, .propose = false}, true);
                    },
                .method = "tools/list",
                .expected = {{"ok", true},
                             {"permissions", {{"propose", false}, {"read", true}, {"selection", false}}},
                             {"readOnly", true}}},
        RpcCase{.name = "NothingSharedListsNoDocuments",
                .method = "vexa_list_documents",
                .expected = {{"documents", base::json::array()}, {"ok", true}}},
        RpcCase{.name = "DocumentsListedByWindow",
                .before =
                    [](McpBridge& bridge, const std::string&) {
                      ExposedDocument big = shared("big.vexa", "Big");
                      // 2^40 is 1099511627776, far past 32 bits, so a page count narrowed on its
                      // way would show.
                      big.page_count = std::uint64_t{1} << 40;
                      big.digest = "d1";
                      big.dirty = true;
                      // Shared first but listed second: the list follows the window labels, and
                      // "document-9" sorts before "main".
                      bridge.set_exposure("main", shared("main.vexa"));
                      bridge.set_exposure("document-9", big);
                    },
                .method = "vexa_list_documents",
                .expected = {{"documents",
                              {{{"digest", "d1"},
                                {"dirty", true},
                                {"document", "big.vexa"},
                                {"pageCount", std::uint64_t{1} << 40},
                                {"title", "Big"}},
                               {{"digest", ""},
                                {"dirty", false},
                                {"document", "main.vexa"},
                                {"pageCount", 1},
                                {"title", "Untitled"}}}},
                             {"ok", true}}},
        RpcCase{
            .name = "ListingNeedsRead", .before = read_off, .method = "vexa_list_documents", .expected = kReadDisabled},
        RpcCase{.name = "SpeechNeedsRead",
                .before = [](McpBridge& b, const std::string& c) { share_one(b, c), read_off(b, c); },
                .method = "vexa_speak_page",
                .expected = kReadDisabled},
        RpcCase{.name = "OtherMethodsDoNotNeedRead",
                .before = [](McpBridge& b, const std::string& c) { share_one(b, c), read_off(b, c); },
                .method = "vexa_propose_edit",
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{.name = "OneSharedDocumentNeedsNoName",
                .before = share_one,
                .method = "vexa_get_document",
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{.name = "EmptyMethodIsForwarded",
                .before = share_one,
                .method = "",
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{
            .name = "TwoSharedNeedAName", .before = share_two, .method = "vexa_get_document", .expected = kNoDocument},
        RpcCase{.name = "NamedDocumentChoosesItsWindow",
                .before = share_two,
                .method = "vexa_get_document",
                .params = {{"document", "b.vexa"}},
                .expected = kAnswer,
                .forwarded_to = "document-2"},
        RpcCase{.name = "UnknownNameMatchesNothing",
                .before = share_one,
                .method = "vexa_get_document",
                .params = {{"document", "TALK.vexa"}},
                .expected = kNoDocument},
        RpcCase{.name = "NameNotTextCountsAsAbsent",
                .before = share_one,
                .method = "vexa_get_document",
                .params = {{"document", 3}},
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{.name = "ParamsNotAnObject",
                .before = share_one,
                .method = "vexa_get_document",
                .params = base::json::array({"talk.vexa"}),
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{
            .name = "NoDispatcher", .before = no_dispatcher, .method = "vexa_get_document", .expected = kNoDispatcher},
        RpcCase{.name = "PageNeverAnswers",
                .before = share_one,
                .method = "vexa_get_document",
                .page_answer = std::nullopt,
                .expected = kLate,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechPageNeverAnswers",
                .before = share_one,
                .method = "vexa_measure_speech",
                .page_answer = std::nullopt,
                .expected = kBusy,
                .forwarded_to = "document-1"},
        RpcCase{.name = "AnswerArrayPassesUnchanged",
                .before = share_one,
                .method = "vexa_get_document",
                .page_answer = base::json::array({1, "two"}),
                .expected = base::json::array({1, "two"}),
                .forwarded_to = "document-1"},
        RpcCase{.name = "AnswerNumberPassesUnchanged",
                .before = share_one,
                .method = "vexa_get_document",
                .page_answer = base::json(7),
                .expected = base::json(7),
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechAnswered",
                .before = share_one,
                .method = "vexa_speak_page",
                .expected = kAnswer,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechDocumentUnsharedMeanwhile",
                .before = share_one,
                .method = "vexa_speak_page",
                .meanwhile = unshare,
                .expected = kNoDocument,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechWindowSharesAnotherDocumentMeanwhile",
                .before = share_one,
                .method = "vexa_speak_page",
                .meanwhile = reshare_other,
                .expected = kNoDocument,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechReadSwitchedOffMeanwhile",
                .before = share_one,
                .method = "vexa_measure_speech",
                .meanwhile = read_off,
                .expected = kReadDisabled,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechClientDeclinedMeanwhile",
                .before = share_one,
                .method = "vexa_speak_page",
                .meanwhile = decline,
                .expected = kReadDisabled,
                .forwarded_to = "document-1"},
        RpcCase{.name = "SpeechFailurePassesWithoutSecondCheck",
                .before = share_one,
                .method = "vexa_speak_page",
                .meanwhile = unshare,
                .page_answer = base::json{{"ok", false}, {"reason", "tts"}},
                .expected = {{"ok", false}, {"reason", "tts"}},
                .forwarded_to = "document-1"},
        RpcCase{.name = "NonSpeechAnswerIsNotCheckedAgain",
                .before = share_one,
                .method = "vexa_get_document",
                .meanwhile = unshare,
                .expected = kAnswer,
                .forwarded_to = "document-1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sends one request of each kind and compares what the page received, down to the exact text of
// the speech request.
TEST_F(BridgeTest, OnlySpeechRequestsCarryAnExpiry) {
  auto bridge = start_bridge();
  auto client = connect(*bridge);
  const std::string connection = bridge->list_clients().at(0).id;
  bridge->set_exposure("main", shared("talk.vexa"));
  pages_.answer_with([](const base::json&) { return kAnswer; });
  // Read from the fixture's clock, not the system's, because the expiry is compared exactly. With
  // the clock at 10000 ms and a speech limit of 600 ms, expiresAt must be 10600.
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->system_now().time_since_epoch());

  (void)bridge->handle_rpc(connection, "vexa_get_document", base::json::object());
  (void)bridge->handle_rpc(connection, "vexa_speak_page", {{"page", 2}});
  auto forwarded = pages_.events("vexa-host-mcp-request");
  // An assertion, not an expectation, since the lines below index both entries.
  ASSERT_EQ(forwarded.size(), 2u);
  EXPECT_FALSE(forwarded[0].detail.contains("expiresAt")) << forwarded[0].detail.dump();
  EXPECT_EQ(forwarded[1].detail["expiresAt"], static_cast<std::uint64_t>((now + times_.speech).count()));
  // The full text also catches an extra field or a number sent as a string. The requestId is
  // copied from the event because the test cannot know it beforehand.
  EXPECT_EQ(forwarded[1].detail.dump(),
            base::json({{"clientName", "Test agent"},
                        {"connectionId", connection},
                        {"expiresAt", static_cast<std::uint64_t>((now + times_.speech).count())},
                        {"method", "vexa_speak_page"},
                        {"params", {{"page", 2}}},
                        {"permissions", {{"propose", true}, {"read", true}, {"selection", true}}},
                        {"readOnly", false},
                        {"requestId", forwarded[1].detail["requestId"]}})
                .dump());
}

// Two clients wait on the same window, so only the request id can lead each answer to the right
// one.
TEST_F(BridgeTest, AnswersReachTheirOwnRequestOnlyOnce) {
  // Nothing here is about the time limit: a loaded machine must not reach it.
  times_.request = 60s;
  auto bridge = start_bridge();
  auto first = connect(*bridge, "One");
  auto second = connect(*bridge, "Two");
  bridge->set_exposure("main", shared("talk.vexa"));
  // Both requests wait at once; the page answers them in the other order.
  std::thread a([&] {
    // The request blocks until its answer comes, so each client needs its own thread for both to
    // be waiting together.
    EXPECT_EQ(first->request({{"id", 1}, {"method", "m"}}), (base::json{{"id", 1}, {"result", "A"}}));
  });
  std::thread b([&] {
    EXPECT_EQ(second->request({{"id", 2}, {"method", "m"}}), (base::json{{"id", 2}, {"result", "B"}}));
  });
  ASSERT_TRUE(pages_.wait_for([&] { return pages_.events("vexa-host-mcp-request").size() == 2; }));
  auto forwarded = pages_.events("vexa-host-mcp-request");
  // Either client may have been forwarded first, so the answer is picked by clientName while the
  // reversed walk answers the later request first.
  for (auto it = forwarded.rbegin(); it != forwarded.rend(); ++it) {
    std::string id = it->detail["requestId"];
    bridge->complete_request(id, it->detail["clientName"] == "One" ? "A" : "B");
    // The id was used up by the answer above, so this one must be dropped and not reach either
    // client.
    bridge->complete_request(id, "again");
  }
  // An id that no request holds must be ignored without disturbing the others.
  bridge->complete_request("req-999", "never issued");
  a.join();
  b.join();
}

TEST_F(BridgeTest, StopEndsTheWaitAsATimeOut) {
  // Far longer than the 30 s allowed below, so a quick return can only come from the stop.
  times_.request = 60s;
  auto bridge = start_bridge();
  auto client = connect(*bridge);
  const std::string connection = bridge->list_clients().at(0).id;
  bridge->set_exposure("main", shared("talk.vexa"));
  std::stop_source stop;
  std::thread quit([&] {
    // Waiting for the event puts the stop in the middle of the wait, not before the request is
    // sent. The stop follows even if the event never comes, so the test cannot hang here.
    pages_.wait_for([&] { return !pages_.events("vexa-host-mcp-request").empty(); });
    stop.request_stop();
  });
  auto started = std::chrono::steady_clock::now();
  // The caller gets the same failure as for a page that is too slow; nothing in it tells that a
  // stop was asked for.
  EXPECT_EQ(bridge->handle_rpc(connection, "vexa_get_document", base::json::object(), stop.get_token()),
            failure("internal", "document window did not respond in time"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  quit.join();
  // The request left nothing waiting: a late answer is dropped.
  bridge->complete_request(pages_.events("vexa-host-mcp-request").at(0).detail["requestId"].get<std::string>(), 1);
}

}  // namespace
}  // namespace quillora::mcp::testing
