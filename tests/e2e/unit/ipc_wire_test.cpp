#include "framework/gtk/ipc_wire.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quillora::framework::gtk {
namespace {

using nlohmann::json;

TEST(PostedMessage, MalformedMessagesAreRefusedBeforeAnyCommandIsLookedUp) {
  const std::vector<std::string> bad{
      "",
      "not json",
      "[]",
      R"("terminal_resize")",
      R"({"payload": {}})",
      R"({"command": 5})",
      R"({"command": "x", "headers": ["a"]})",
      R"({"command": "x", "headers": {"a": 1}})",
      R"({"unchannel": 3})",
      R"({"command": "x", "command": "y"})",
  };
  for (const auto& text : bad) {
    const auto message = parse_posted_message(text);
    ASSERT_FALSE(message) << text;
    EXPECT_TRUE(message.error().starts_with("malformed IPC message")) << message.error();
  }
}

TEST(PostedMessage, PayloadIsPassedOnAsTheCommandSeesIt) {
  struct Case {
    std::string text;
    json payload;
  };
  const std::vector<Case> cases{
      {R"({"command": "x", "payload": {"a": [1, 2]}})", json{{"a", {1, 2}}}},
      {R"({"command": "x", "payload": null})", nullptr},
      {R"({"command": "x", "payload": 5})", 5},
      {R"({"command": "x"})", json::object()},
  };
  for (const auto& c : cases) {
    const auto message = parse_posted_message(c.text);
    ASSERT_TRUE(message) << c.text;
    const auto& call = std::get<PostedCall>(*message);
    EXPECT_EQ(call.command, "x");
    EXPECT_EQ(call.payload, c.payload) << c.text;
  }
  const auto with_headers = parse_posted_message(R"({"command": "x", "headers": {"X-Vexa-Frame": "3"}})");
  ASSERT_TRUE(with_headers);
  EXPECT_EQ(std::get<PostedCall>(*with_headers).headers.get("x-vexa-frame"), "3");
}

TEST(AnswerEnvelope, InvalidUtf8InAnAnswerIsReplacedNotThrown) {
  const std::string envelope = answer_envelope(IpcAnswer{false, std::string("bad \xff byte")});
  const json parsed = json::parse(envelope);
  EXPECT_EQ(parsed.at("ok"), false);
  EXPECT_EQ(parsed.at("value"), "bad \xEF\xBF\xBD byte");
}

TEST(IpcAddress, CommandIsTheDecodedPathOfTheIpcScheme) {
  struct Case {
    std::string url;
    std::optional<std::string> command;
  };
  const std::vector<Case> cases{
      {"ipc://localhost/write_pdf", "write_pdf"},
      {"ipc://localhost/speech_media_export?x=1#f", "speech_media_export"},
      {"ipc://localhost/plugin%3Awindow%7Cstart_dragging", "plugin:window|start_dragging"},
      {"ipc://localhost/a%2", "a%2"},
      {"ipc://localhost/", std::nullopt},
      {"ipc://localhost", std::nullopt},
      {"ipc://evil/write_pdf", std::nullopt},
      {"quillora://localhost/write_pdf", std::nullopt},
      {"http://127.0.0.1/ipc://localhost/write_pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_command_from_url(c.url), c.command) << c.url;
}

TEST(CallOrigin, OnlyTheEmbeddedAddressIsLocal) {
  EXPECT_TRUE(origin_for_url("quillora://localhost/index.html?start=home").is_local());
  EXPECT_TRUE(origin_for_url("quillora://localhost").is_local());
  for (const std::string url : {"http://127.0.0.1:4000/", "quillora://elsewhere/index.html", "about:blank", ""}) {
    const Origin origin = origin_for_url(url);
    EXPECT_FALSE(origin.is_local()) << url;
    EXPECT_EQ(origin.url, url);
  }
}

}  // namespace
}  // namespace quillora::framework::gtk
