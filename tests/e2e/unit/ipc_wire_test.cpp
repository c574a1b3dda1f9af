/*
 * Pins down the text and address formats used between a page and its host process. Posted messages
 * are parsed into calls, answers are turned into the envelope the page reads, and URLs yield a
 * command name or an Origin. The last tests cover admission: a posted message is unsealed with the
 * view's secret, while a raw call is judged by its headers and the page's address. Most tests are
 * tables, and refusals are compared by result or by error text.
 */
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
  // The last entry repeats a key. nlohmann's ordinary parse accepts that and keeps one of the
  // values, so the refusal has to come from an explicit check.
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
  // A missing payload becomes an empty object, while an explicit null stays null; the two must not
  // be merged.
  const std::vector<Case> cases{
      {R"({"command": "x", "payload": {"a": [1, 2]}})", json{{"a", {1, 2}}}},
      {R"({"command": "x", "payload": null})", nullptr},
      {R"({"command": "x", "payload": 5})", 5},
      {R"({"command": "x"})", json::object()},
  };
  for (const auto& c : cases) {
    const auto message = parse_posted_message(c.text);
    ASSERT_TRUE(message) << c.text;
    // std::get throws if the message was parsed into another alternative, so this line also checks
    // the kind of message.
    const auto& call = std::get<PostedCall>(*message);
    EXPECT_EQ(call.command, "x");
    EXPECT_EQ(call.payload, c.payload) << c.text;
  }
  // Sent as X-Vexa-Frame and read as x-vexa-frame: header names compare without regard to case.
  const auto with_headers = parse_posted_message(R"({"command": "x", "headers": {"X-Vexa-Frame": "3"}})");
  ASSERT_TRUE(with_headers);
  EXPECT_EQ(std::get<PostedCall>(*with_headers).headers.get("x-vexa-frame"), "3");
}

// By default nlohmann's dump throws on invalid UTF-8. Here the byte FF becomes EF BF BD, the
// encoding of U+FFFD, and the text around it is unchanged.
TEST(AnswerEnvelope, InvalidUtf8InAnAnswerIsReplacedNotThrown) {
  const std::string envelope = answer_envelope(IpcAnswer{false, std::string("bad \xff byte")});
  const json parsed = json::parse(envelope);
  EXPECT_EQ(parsed.at("ok"), false);
  EXPECT_EQ(parsed.at("value"), "bad \xEF\xBF\xBD byte");
}

// Prepared on the settling thread or written on the main thread, the page
// receives the same bytes; the prepared answer keeps no copy of the value.
TEST(AnswerEnvelope, APreparedAnswerGivesThePageTheSameBytes) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["zeta"] = 1;  // declaration order, not sorted
  record["alpha"] = std::string(3 * 1024 * 1024, 'x');
  const std::vector<IpcAnswer> answers{
      {true, record},
      {true, nullptr},
      {false, std::string("bad \xff byte")},
      {false, nlohmann::ordered_json{{"code", "not-available"}}},
      {true, nlohmann::ordered_json::array({1.5, "\u2028", false})},
  };
  for (const auto& answer : answers) {
    // The envelope written directly is the reference that both forms below are compared with.
    const std::string written_late = answer_envelope(answer);
    const PreparedAnswer prepared = answer_page_form(answer);
    EXPECT_EQ(prepared.page_form, written_late);
    EXPECT_EQ(answer_text(prepared), written_late);
    EXPECT_TRUE(prepared.answer.value.is_null()) << "the value was kept beside its text";
    // An empty page form makes answer_text serialize the answer held beside it, so callers can use
    // one function whether or not preparation took place.
    EXPECT_EQ(answer_text(PreparedAnswer{answer, {}}), written_late) << "an answer not prepared is written now";
  }
}

TEST(IpcAddress, CommandIsTheDecodedPathOfTheIpcScheme) {
  struct Case {
    std::string url;
    std::optional<std::string> command;
  };
  // Query and fragment are cut off, then escapes are decoded: %3A gives a colon and %7C a bar. The
  // incomplete escape in "a%2" stays as written. An empty path, another host or another scheme
  // gives no command.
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
    // A remote origin keeps the URL exactly as given, including one that is empty or has no host.
    const Origin origin = origin_for_url(url);
    EXPECT_FALSE(origin.is_local()) << url;
    EXPECT_EQ(origin.url, url);
  }
}

// A message past the limit is refused unread, with both sizes named; one at
// the limit is read.
TEST(PostedMessage, SizeIsCheckedBeforeTheTextIsRead) {
  const std::string prefix = R"({"command":"x","payload":")";
  const std::string suffix = R"("})";
  // The prefix takes 26 bytes and the suffix 2, so 67108836 letters bring the message to exactly
  // 67108864 bytes.
  std::string at_limit = prefix + std::string(kMaxMessageBytes - prefix.size() - suffix.size(), 'a') + suffix;
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  EXPECT_TRUE(parse_posted_message(at_limit));
  // The extra letter goes inside the payload string, so the JSON stays valid and size is the only
  // ground for refusal.
  at_limit.insert(prefix.size(), "a");
  const auto refused = parse_posted_message(at_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "IPC message of 67108865 bytes is larger than the limit of 67108864 bytes");
}

// JSON.stringify writes a string cut inside an emoji with a lone surrogate
// escape: that string reads with U+FFFD, the call is not refused.
TEST(PostedMessage, ALoneSurrogateReadsAsTheReplacementCharacter) {
  // In the raw string the escape is six plain characters, as the page would send them. nlohmann's
  // parser rejects a high surrogate without its partner, so it has to be dealt with before or
  // around that parse.
  const auto message = parse_posted_message(R"({"command":"save","payload":{"title":"Talk \ud83d","n":1}})");
  ASSERT_TRUE(message) << message.error();
  EXPECT_EQ(std::get<PostedCall>(*message).payload, (json{{"title", "Talk \uFFFD"}, {"n", 1}}));
}

TEST(FrameSecret, OnlyTheViewsOwnSecretOpensAPostedMessage) {
  const auto secret = new_frame_secret();
  ASSERT_TRUE(secret) << secret.error();
  EXPECT_EQ(secret->size(), 64u);
  EXPECT_NE(*secret, *new_frame_secret());
  // The sealed form is the secret, a newline, then the message; unsealing returns only what
  // follows the newline.
  EXPECT_EQ(unseal_posted(*secret + "\n{\"command\":\"x\"}", *secret), "{\"command\":\"x\"}");
  std::string other = *secret;
  // Swaps one character for a different one whatever it was, keeping the length, so that only the
  // content of the secret is wrong.
  other[10] = other[10] == 'a' ? 'b' : 'a';
  // Besides the altered secret, these lack the newline, the secret or both, or have a newline in
  // front of the secret. All give the same error, which does not tell which part was wrong.
  for (const std::string& posted : {other + "\n{}", *secret + "{}", *secret, std::string("{}"), std::string(),
                                    "\n" + *secret + "\n{}"}) {
    const auto opened = unseal_posted(posted, *secret);
    ASSERT_FALSE(opened) << posted;
    EXPECT_EQ(opened.error(), kNotTheTopFrame);
  }
  EXPECT_FALSE(unseal_posted("\n{}", "")) << "a view without a secret admits nothing";
}

// A raw call needs the secret header and the Origin of the window's own
// page; the secret never reaches the command.
TEST(FrameSecret, RawCallsNeedTheSecretAndTheTopPagesOrigin) {
  struct Case {
    const char* name;
    const char* page;
    std::optional<std::string> origin;
    std::optional<std::string> secret;
    bool admitted;
  };
  // The origin must match in scheme, host and port, so localhost does not stand for 127.0.0.1. In
  // the last case the header "null" is refused even though the page has no origin of its own: two
  // opaque origins do not count as equal.
  const std::vector<Case> cases{
      {"session page", "http://127.0.0.1:4000/deck#k", "http://127.0.0.1:4000", "s3", true},
      {"embedded page", "quillora://localhost/index.html", "quillora://localhost", "s3", true},
      {"frame of another origin", "http://127.0.0.1:4000/", "http://localhost:4000", "s3", false},
      {"other port", "http://127.0.0.1:4000/", "http://127.0.0.1:4001", "s3", false},
      {"opaque frame", "http://127.0.0.1:4000/", "null", "s3", false},
      {"no origin", "http://127.0.0.1:4000/", std::nullopt, "s3", false},
      {"no secret", "http://127.0.0.1:4000/", "http://127.0.0.1:4000", std::nullopt, false},
      {"wrong secret", "http://127.0.0.1:4000/", "http://127.0.0.1:4000", "s4", false},
      {"opaque page", "about:blank", "null", "s3", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Headers headers{{"x-vexa-ticket", "t"}};
    if (c.origin) headers.set("Origin", *c.origin);
    if (c.secret) headers.set("X-Ipc-Secret", *c.secret);
    // The headers are changed in place: the secret is removed whether the call is admitted or
    // refused, and other headers such as the ticket stay.
    const auto admitted = admit_raw_call(headers, c.page, "s3");
    EXPECT_EQ(admitted.has_value(), c.admitted);
    EXPECT_FALSE(headers.get("x-ipc-secret").has_value());
    EXPECT_EQ(headers.get("x-vexa-ticket"), "t");
  }
  // The scheme is lowercased and the default port 80 dropped, which gives the form browsers use in
  // the Origin header; without this, equal origins could compare as different.
  EXPECT_EQ(origin_of_page("HTTP://127.0.0.1:80/x"), "http://127.0.0.1");
}

}  // namespace
}  // namespace quillora::framework::gtk
