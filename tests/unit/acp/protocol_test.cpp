/*
 * Checks the translation between agent messages and page events on plain values, without a
 * process, a thread or a window. Outgoing messages and page events are compared as dumped text, so
 * key order, escaping and explicit nulls are part of what is fixed here. Incoming updates and
 * permission requests take the other direction: JSON goes in, and the resulting struct or empty
 * optional is compared as a value. Each test walks its own table with non-fatal checks, so one run
 * reports every case that differs, and no state passes between tests.
 */
#include "acp/protocol.h"

#include <string>

#include <gtest/gtest.h>

namespace quillora::acp::protocol {
namespace {

// Appends whole pieces, so a multi-byte character is never split; a count of zero or less gives an
// empty string.
std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// Key order must not depend on how the caller listed the members: the request is given b before a
// and still writes a first. A reply echoes its id in the type it came with, here a string and an
// array.
TEST(AcpBuilders, WriteKeysInAscendingByteOrder) {
  struct Case {
    const char* name;
    json value;
    const char* expected;
  };
  // Empty collections are written out rather than left out: no server gives "mcpServers":[], and a
  // server without variables still carries "env":[].
  const Case cases[] = {
      {"initialize", initialize_params("0.1.0"),
       R"({"clientCapabilities":{"fs":{"readTextFile":false,"writeTextFile":false},"terminal":false},)"
       R"("clientInfo":{"name":"quillora","title":"Quillora","version":"0.1.0"},"protocolVersion":1})"},
      {"new session without server", new_session_params("/home/a b", std::nullopt),
       R"({"cwd":"/home/a b","mcpServers":[]})"},
      {"new session with server", new_session_params("/d", McpServer{"/usr/bin/node", {"cli.js", "mcp"}}),
       R"({"cwd":"/d","mcpServers":[{"args":["cli.js","mcp"],"command":"/usr/bin/node","env":[],"name":"quillora"}]})"},
      {"invalid UTF-8 folder", new_session_params(std::string("/x\xff/y"), std::nullopt),
       "{\"cwd\":\"/x\xEF\xBF\xBD/y\",\"mcpServers\":[]}"},
      {"prompt", prompt_params("s-1", "Hi\n there"),
       R"({"prompt":[{"text":"Hi\n there","type":"text"}],"sessionId":"s-1"})"},
      {"request", request(7, "session/prompt", {{"b", 1}, {"a", 2}}),
       R"({"id":7,"jsonrpc":"2.0","method":"session/prompt","params":{"a":2,"b":1}})"},
      {"cancel", notification("session/cancel", {{"sessionId", "s-1"}}),
       R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"s-1"}})"},
      {"selected option", reply("ask-1", permission_outcome("yes")),
       R"({"id":"ask-1","jsonrpc":"2.0","result":{"outcome":{"optionId":"yes","outcome":"selected"}}})"},
      {"cancelled", reply(json::array({1}), permission_outcome(std::nullopt)),
       R"({"id":[1],"jsonrpc":"2.0","result":{"outcome":{"outcome":"cancelled"}}})"},
      {"method not offered", method_not_offered(4),
       R"({"error":{"code":-32601,"message":"Quillora does not offer this method"},"id":4,"jsonrpc":"2.0"})"},
  };
  // With default arguments dump() throws on invalid UTF-8, so the folder case passes only because
  // the builder has already turned the byte FF into U+FFFD (EF BF BD).
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.expected) << c.name;
}

// Unlike the builders' sorted keys, these keep a fixed order, as in id, title, status. An unknown
// exit code is written as null, while an absent reason leaves its key out.
TEST(AcpEvents, SerialiseWithKindFirstThenTheVariantsMembers) {
  struct Case {
    AcpEvent event;
    const char* expected;
  };
  const Case cases[] = {
      {TextEvent{"  two\nlines"}, R"({"kind":"text","text":"  two\nlines"})"},
      {ToolEvent{"c1", "Read", "pending"}, R"({"kind":"tool","id":"c1","title":"Read","status":"pending"})"},
      {PermissionEvent{3, "Read notes", "read", true},
       R"({"kind":"permission","ticket":3,"title":"Read notes","toolKind":"read","canAllow":true})"},
      {RefusedEvent{"rm -rf"}, R"({"kind":"refused","title":"rm -rf"})"},
      {ExitEvent{2}, R"({"kind":"exit","code":2})"},
      {ExitEvent{std::nullopt}, R"({"kind":"exit","code":null})"},
      {ExitEvent{0, "acp-line-too-long"}, R"({"kind":"exit","code":0,"reason":"acp-line-too-long"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.expected);
}

// The order of the steps shows in the result: 100 spaces and 200 y are cut to 240 characters,
// leaving 140 y once the spaces are trimmed. Trimming first would have kept all 200.
TEST(AcpDetail, CutsThenBlanksControlsThenTrimsUnicodeWhiteSpace) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Strings holding a NUL need an explicit length, or they would end at it. The literal after \x85
  // is split because the b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"controls inside", "  a\tb  ", "a b"},
      {"only controls", std::string("\x01\x02\x7f\n", 4), ""},
      {"C1 control", "a\xC2\x85" "b", "a b"},
      {"no-break space and ideographic space trimmed", "\xC2\xA0x\xE3\x80\x80", "x"},
      {"leading spaces count towards the cut", std::string(100, ' ') + std::string(200, 'y'), std::string(140, 'y')},
      {"cut by scalar values, not bytes", repeat("\xC3\xA9", 250), repeat("\xC3\xA9", 240)},
      {"NUL inside", std::string("a\0b", 3), "a b"},
      {"bidirectional overrides and isolates", "\u202Da\u202Eb\u2066c\u2069", "a b c"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail(c.input), c.expected) << c.name;
  // A missing member (null pointer) and one of another type both read as empty text, so callers
  // need no check of their own.
  EXPECT_EQ(text_of(nullptr), "");
  json number = 5;
  EXPECT_EQ(text_of(&number), "");
}

// Message text keeps its white space, since chunks are pieces of a longer text, whereas titles and
// statuses are cleaned: "completed\n" becomes "completed". Without a usable status a new call
// starts as "pending", but an update leaves it empty, claiming no change.
TEST(AcpUpdateEvent, ReadsTextChunksAndToolCalls) {
  struct Case {
    const char* name;
    json update;
    // Empty when the update gives the page nothing to show.
    std::optional<AcpEvent> expected;
  };
  const Case cases[] = {
      {"text is passed unchanged",
       {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", "  a\n\tb "}}}},
       TextEvent{"  a\n\tb "}},
      {"empty text", {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "text"}, {"text", ""}}}},
       std::nullopt},
      {"content of another type",
       {{"sessionUpdate", "agent_message_chunk"}, {"content", {{"type", "image"}, {"text", "x"}}}}, std::nullopt},
      {"tool call without status",
       {{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"title", " Read\tfile "}},
       ToolEvent{"c1", "Read file", "pending"}},
      {"tool call update without status", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}},
       ToolEvent{"c1", "", ""}},
      {"status that is not a string counts as missing",
       {{"sessionUpdate", "tool_call"}, {"toolCallId", 4}, {"status", 1}}, ToolEvent{"", "", "pending"}},
      {"status given", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c"}, {"status", "completed\n"}},
       ToolEvent{"c", "", "completed"}},
      {"other update", {{"sessionUpdate", "plan"}}, std::nullopt},
      {"kind not a string", {{"sessionUpdate", 1}}, std::nullopt},
      {"not an object", json::array(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update_event(c.update), c.expected) << c.name;
}

TEST(AcpPermission, ReadsKindTitleAndOptions) {
  // Builds a complete option; the case about an option without an id writes its JSON by hand.
  auto option = [](const char* id, const char* kind) { return json{{"optionId", id}, {"kind", kind}}; };
  struct Case {
    const char* name;
    json params;
    // Filled by position: title, kind, whether the kind is refused, the option id that allows, the
    // option id that rejects.
    PermissionReading expected;
  };
  // Only allow_once can supply the allowing id, so of a (allow_always) and b (allow_once) the
  // reading takes b. A refused kind drops even an offered allow_once but keeps its way to reject.
  const Case cases[] = {
      {"allow and reject",
       {{"toolCall", {{"kind", "read"}, {"title", "Read\tit"}}},
        {"options", {option("a", "allow_always"), option("b", "allow_once"), option("c", "reject_once")}}},
       {"Read it", "read", false, "b", "c"}},
      {"refused kind keeps its reject option",
       {{"toolCall", {{"kind", "execute"}, {"title", "ls"}}},
        {"options", {option("y", "allow_once"), option("n", "reject_always")}}},
       {"ls", "execute", true, std::nullopt, "n"}},
      {"kinds compare exactly", {{"toolCall", {{"kind", "Execute"}}}, {"options", {option("y", "allow_once")}}},
       {"", "Execute", false, "y", std::nullopt}},
      {"reject_once wins over an earlier reject_always",
       {{"toolCall", {{"kind", "move"}}}, {"options", {option("r1", "reject_always"), option("r2", "reject_once")}}},
       {"", "move", true, std::nullopt, "r2"}},
      {"no allow_once means no allow option",
       {{"toolCall", {{"kind", "fetch"}}}, {"options", {option("a", "allow_always"), json{{"kind", "allow_once"}}}}},
       {"", "fetch", false, std::nullopt, std::nullopt}},
      {"no tool call", {{"options", "none"}}, {"", "other", false, std::nullopt, std::nullopt}},
      {"delete and edit are refused", {{"toolCall", {{"kind", "delete"}}}}, {"", "delete", true, {}, {}}},
      {"edit", {{"toolCall", {{"kind", "edit"}, {"title", 3}}}}, {"", "edit", true, {}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(permission(c.params), c.expected) << c.name;
}

}  // namespace
}  // namespace quillora::acp::protocol
