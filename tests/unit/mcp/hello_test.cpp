// The first exchange of a connection and the line framing of what follows.
#include <gtest/gtest.h>

#include <algorithm>

#include "bridge_fixture.h"

namespace quillora::mcp::testing {
namespace {

// A case has one of three outcomes. Without `reply` the bridge closes in silence; with `reply` but
// no `client_name` the hello is refused with exactly that reply and then closed; with both it is
// accepted and leaves a record.
struct HelloCase {
  const char* name;
  // The bytes sent; "TOKEN" stands for the bridge's token.
  std::string sent;
  // Close the writing side after sending (the hello is the last line).
  bool end_after = false;
  // The reply expected; none: the bridge closes without a word. For an
  // accepted hello only "ok" and "approved" are compared.
  std::optional<base::json> reply;
  // The client name of the new record, for an accepted hello.
  std::optional<std::string> client_name = std::nullopt;
};

// The token is only known once a bridge exists, so the cases carry a placeholder. Only the first
// one is replaced, and text without one passes through unchanged.
std::string with_token(std::string text, const std::string& token) {
  if (auto at = text.find("TOKEN"); at != std::string::npos) text.replace(at, 5, token);
  return text;
}

std::string upper(std::string text) {
  // The parameter is unsigned because toupper() is undefined for negative values other than EOF.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// Repeats a piece of several bytes, such as a two-byte UTF-8 character, which the filling
// constructor of std::string cannot do.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// For a line that is valid JSON but lacks the right token, whatever its type. A line that cannot
// be parsed gets kUsage instead.
const base::json kInvalidToken = {{"message", "invalid token"}, {"ok", false}, {"reason", "not-allowed"}};
// Not compared as a whole, because an accepted reply also carries a "connectionId" that differs by
// connection.
const base::json kAccepted = {{"approved", false}, {"ok", true}};

class Hello : public BridgeTest, public ::testing::WithParamInterface<HelloCase> {};

// Sends raw bytes instead of using Client::hello(), which can only produce well-formed lines.
TEST_P(Hello, IsAnsweredAsTheProtocolSays) {
  const HelloCase& c = GetParam();
  auto bridge = start_bridge();
  std::string sent = with_token(c.sent, bridge->token());
  if (sent.find("UPPER") != std::string::npos) sent.replace(sent.find("UPPER"), 5, upper(bridge->token()));
  // Cuts off the first character, so the rest is a true part of the token and must still be
  // refused.
  if (sent.find("SHORT") != std::string::npos) sent.replace(sent.find("SHORT"), 5, bridge->token().substr(1));

  Client client(socket_path());
  ASSERT_TRUE(client.send(sent));
  // Closes only the writing side: the bridge sees the end of the stream, yet its reply can still
  // be read.
  if (c.end_after) ::shutdown(client.fd(), SHUT_WR);
  auto reply = client.reply();
  if (!c.reply) {
    EXPECT_FALSE(reply.has_value()) << reply->dump();
    // A missing reply could also be a timeout; closed() is true only when the stream really ended.
    EXPECT_TRUE(client.closed());
    EXPECT_TRUE(bridge->list_clients().empty());
    return;
  }
  ASSERT_TRUE(reply.has_value()) << "no reply";
  if (!c.client_name) {
    EXPECT_EQ(*reply, *c.reply);
    EXPECT_TRUE(client.closed()) << "a refused hello closes the connection";
    EXPECT_TRUE(bridge->list_clients().empty());
    return;
  }
  EXPECT_EQ((*reply)["ok"], true) << reply->dump();
  EXPECT_EQ((*reply)["approved"], false);
  // The record as the hello broadcast it (a hello that ended the stream
  // is gone again by now).
  auto states = pages_.events("vexa-host-agent-state");
  ASSERT_FALSE(states.empty());
  const base::json& clients = states.front().detail["clients"];
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0]["clientName"], *c.client_name);
  EXPECT_EQ((*reply)["connectionId"], clients[0]["id"]);
}

// In the name with controls, the tab and the override inside the text each become a space and the
// ends are trimmed, giving "Ev il gpj.exe". The long name is 30,000 two-byte characters and is cut
// to 240 characters, so 480 bytes: the cut counts scalar values, not bytes. An empty name stays
// empty, while a missing one or one that is not text becomes the default. Bytes that are not UTF-8
// end the connection without a reply, unlike text that is merely not JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, Hello,
    ::testing::Values(
        HelloCase{"Named", "{\"token\":\"TOKEN\",\"clientName\":\"Writer\"}\n", false, kAccepted, "Writer"},
        HelloCase{"WhiteSpaceAroundTheValue", " \t{\"token\":\"TOKEN\"}  \n", false, kAccepted, "Unknown AI client"},
        HelloCase{"CarriageReturnLineFeed", "{\"token\":\"TOKEN\",\"clientName\":\"Crlf\"}\r\n", false, kAccepted,
                  "Crlf"},
        HelloCase{"LastLineWithoutLineFeed", "{\"token\":\"TOKEN\",\"clientName\":\"Tail\"}", true, kAccepted, "Tail"},
        HelloCase{"NameWithControlsAndBidiOverridesIsBlankedAndTrimmed",
                  "{\"token\":\"TOKEN\",\"clientName\":\" \\u0007Ev\\til\u202Egpj.exe\u2066\\u0000 \"}\n", false,
                  kAccepted, "Ev il gpj.exe"},
        HelloCase{"LongNameIsCutTo240ScalarValues",
                  "{\"token\":\"TOKEN\",\"clientName\":\"" + repeat("\xC3\xA9", 30'000) + "\"}\n", false, kAccepted,
                  repeat("\xC3\xA9", 240)},
        HelloCase{"EmptyName", "{\"token\":\"TOKEN\",\"clientName\":\"\"}\n", false, kAccepted, ""},
        HelloCase{"NameNotText", "{\"token\":\"TOKEN\",\"clientName\":7}\n", false, kAccepted, "Unknown AI client"},
        HelloCase{"RepeatedKeyLastWins", "{\"token\":\"wrong\",\"token\":\"TOKEN\"}\n", false, kAccepted,
                  "Unknown AI client"},
        HelloCase{"UpperCaseToken", "{\"token\":\"UPPER\"}\n", false, kInvalidToken},
        HelloCase{"WhiteSpaceInsideToken", "{\"token\":\" TOKEN\"}\n", false, kInvalidToken},
        HelloCase{"ShortToken", "{\"token\":\"SHORT\"}\n", false, kInvalidToken},
        HelloCase{"TokenNotText", "{\"token\":1}\n", false, kInvalidToken},
        HelloCase{"NoToken", "{\"clientName\":\"x\"}\n", false, kInvalidToken},
        HelloCase{"Array", "[\"TOKEN\"]\n", false, kInvalidToken}, HelloCase{"Number", "42\n", false, kInvalidToken},
        HelloCase{"String", "\"TOKEN\"\n", false, kInvalidToken}, HelloCase{"NotJson", "{\n", false, kUsage},
        HelloCase{"ByteOrderMark", "\xEF\xBB\xBF{\"token\":\"TOKEN\"}\n", false, kUsage},
        HelloCase{"TooDeep", std::string(200, '[') + std::string(200, ']') + "\n", false, kUsage},
        HelloCase{"InvalidUtf8", "{\"token\":\"\xC3\"}\n", false, std::nullopt},
        HelloCase{"EndBeforeAnyByte", "", true, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BridgeTest, ConnectionIdsShareTheCounterWithRequests) {
  auto bridge = start_bridge();
  auto first = connect(*bridge);
  auto second = connect(*bridge);
  auto ids = bridge->list_clients();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0].id, "conn-1");
  EXPECT_EQ(ids[1].id, "conn-2");

  // Without a shared document the bridge would answer "no-document" itself and the request would
  // not reach the page.
  bridge->set_exposure("main", shared("talk.vexa"));
  pages_.answer_with([](const base::json&) { return base::json{{"ok", true}}; });
  auto answered = first->request({{"id", 1}, {"method", "vexa_get_document"}});
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ((*answered)["result"], (base::json{{"ok", true}}));
  auto requests = pages_.events("vexa-host-mcp-request");
  ASSERT_EQ(requests.size(), 1u);
  // Two connections took 1 and 2, so the request gets 3 and the next connection 4. The numbers are
  // unique across both kinds, but those of one kind can have gaps.
  EXPECT_EQ(requests[0].detail["requestId"], "req-3");
  auto third = connect(*bridge);
  EXPECT_EQ(bridge->list_clients().back().id, "conn-4");
}

TEST_F(BridgeTest, RequestLinesAreFramedAndAnsweredInOrder) {
  auto bridge = start_bridge();
  auto client = connect(*bridge);

  // A bare number is a request without id, method or parameters.
  auto number = client->request(42);
  ASSERT_TRUE(number.has_value());
  EXPECT_EQ(*number,
            (base::json{
                {"id", nullptr},
                {"result",
                 {{"message", "no matching document is shared with AI"}, {"ok", false}, {"reason", "no-document"}}}}));

  // A line that is not JSON gets the bare usage answer and the connection
  // stays open.
  client->send("{\n");
  auto usage = client->reply();
  ASSERT_TRUE(usage.has_value());
  EXPECT_EQ(*usage, kUsage);

  // Two requests in one write, the second with CR LF: two replies in order.
  client->send("{\"id\":\"a\",\"method\":\"tools/list\"}\n{\"id\":[2],\"method\":\"tools/list\"}\r\n");
  auto a = client->reply();
  auto b = client->reply();
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["id"], "a");
  EXPECT_EQ((*b)["id"], base::json::array({2}));
  EXPECT_EQ((*b)["result"]["ok"], true);
}

TEST_F(BridgeTest, InvalidUtf8AfterTheHelloEndsTheConnectionAndRemovesTheClient) {
  auto bridge = start_bridge();
  auto client = connect(*bridge);
  ASSERT_EQ(bridge->list_clients().size(), 1u);
  // Taken before the bad line is sent, so that the broadcast of the removal can be told from
  // earlier ones.
  auto broadcasts = pages_.events("vexa-host-agent-state").size();
  client->send("{\"method\":\"\xFF\"}\n");
  EXPECT_TRUE(client->closed());
  // The client can see the stream end before the record is gone, so the test waits for the
  // removal's broadcast before it looks at the list.
  EXPECT_TRUE(pages_.wait_for([&] { return pages_.events("vexa-host-agent-state").size() > broadcasts; }));
  EXPECT_TRUE(bridge->list_clients().empty());
  // An empty array, not null: last_clients() gives null when nothing was ever broadcast.
  EXPECT_EQ(pages_.last_clients(), base::json::array());
}

}  // namespace
}  // namespace quillora::mcp::testing
