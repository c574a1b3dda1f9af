// The pieces of the HTTP client that need no curl: escaping, the
// configuration it reads, the reading of what it prints, redaction.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "chatgpt/http.h"

namespace quillora::chatgpt::http {
namespace {

TEST(EscapeCurlConfigValue, EscapesOnlyTheFiveCharacters) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // Tab, line feed, carriage return, quote and backslash each become a backslash and one more
  // character, so the three backslashes of the fifth row come out as six. Other control bytes and
  // invalid UTF-8 pass through untouched.
  const std::vector<Case> cases{
      {"plain", "plain"},
      {"", ""},
      {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash\\\\", "back\\\\slash\\\\\\\\"},
      {"\x01\x1f\x7f \xc3\xa9\xff", "\x01\x1f\x7f \xc3\xa9\xff"},
  };
  for (const auto& c : cases) {
    auto escaped = escape_curl_config_value(c.text);
    ASSERT_TRUE(escaped.has_value()) << c.text;
    EXPECT_EQ(*escaped, c.escaped);
  }
  // The zero byte stands first, in the middle and last. Lengths are given because a string built
  // from a plain literal would stop before it and the test would check nothing.
  for (const std::string& text : {std::string("\0", 1), std::string("a\0b", 3), std::string("tail\0", 5)}) {
    auto escaped = escape_curl_config_value(text);
    ASSERT_FALSE(escaped.has_value());
    EXPECT_EQ(escaped.error(), "Null byte in HTTP parameter");
  }
}

TEST(CurlConfig, OneLinePerOptionAndTheTokenOnlyWhenGiven) {
  // The quotes inside the URL must come out escaped, or the first of them would end the value in
  // curl's configuration.
  auto without = curl_config("http://127.0.0.1:9/a?b=\"c\"", "application/json", std::nullopt);
  ASSERT_TRUE(without.has_value());
  EXPECT_EQ(*without,
            "url = \"http://127.0.0.1:9/a?b=\\\"c\\\"\"\n"
            "request = \"POST\"\n"
            "header = \"Content-Type: application/json\"\n");

  // The token holds one backslash and the configuration line two, so curl reads back the original.
  auto with = curl_config("http://127.0.0.1:9/", "application/x-www-form-urlencoded", "tok\\en");
  ASSERT_TRUE(with.has_value());
  EXPECT_EQ(*with,
            "url = \"http://127.0.0.1:9/\"\n"
            "request = \"POST\"\n"
            "header = \"Content-Type: application/x-www-form-urlencoded\"\n"
            "header = \"Authorization: Bearer tok\\\\en\"\n");
  // The configuration never carries the body; curl takes that from standard input through the "@-"
  // argument.
  EXPECT_EQ(with->find("data"), std::string::npos);
}

TEST(CurlArguments, NoSecretAndNoRedirect) {
  // curl honours -q only as the first argument, so the order matters. The -w format prints a line
  // feed and the status after the body, which is where parse_curl_output splits. The configuration
  // with URL and token is read from descriptor 3, which leaves standard input free for the body.
  const std::vector<std::string> expected{"-q", "-sS",       "--max-redirs", "0",          "--connect-timeout", "30",
                                          "--max-time", "600",          "-w",         "\n%{http_code}",   "-K",
                                          "/dev/fd/3", "--data-binary", "@-"};
  EXPECT_EQ(curl_arguments(), expected);
}

TEST(ParseCurlOutput, StatusAfterTheLastLineFeed) {
  struct Case {
    std::string printed;
    std::optional<HttpResponse> response;
    std::string error;
  };
  // Splitting at the last line feed lets a body keep its own: "\n\n201" leaves one in the body.
  // Blanks around the status are ignored, but the error quotes the text untrimmed, as in " 2x0 ".
  // The status must fit 16 bits, so 65535 passes and 65536 fails. Invalid bytes in the body become
  // U+FFFD.
  const std::vector<Case> cases{
      {"{\"ok\":true}\n200", HttpResponse{200, "{\"ok\":true}"}, ""},
      {"body with its own line feed\n\n201", HttpResponse{201, "body with its own line feed\n"}, ""},
      {"\n204", HttpResponse{204, ""}, ""},
      {"a\nb\nc\n401", HttpResponse{401, "a\nb\nc"}, ""},
      {"x\n 302 \r", HttpResponse{302, "x"}, ""},
      {"x\n0", HttpResponse{0, "x"}, ""},
      {"x\n65535", HttpResponse{65535, "x"}, ""},
      {"bad \xff byte\n200", HttpResponse{200, "bad \xef\xbf\xbd byte"}, ""},
      {"no line feed", std::nullopt, "Malformed curl response"},
      {"", std::nullopt, "Malformed curl response"},
      {"x\n65536", std::nullopt, "Invalid HTTP status: 65536"},
      {"x\n", std::nullopt, "Invalid HTTP status: "},
      {"x\n 2x0 ", std::nullopt, "Invalid HTTP status:  2x0 "},
      {"x\n-1", std::nullopt, "Invalid HTTP status: -1"},
      {"x\n99999999999999999999", std::nullopt, "Invalid HTTP status: 99999999999999999999"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_curl_output(c.printed);
    if (c.response) {
      ASSERT_TRUE(parsed.has_value()) << c.printed << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.response) << c.printed;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.printed;
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

TEST(CurlErrorDetail, TokenIsRedactedEverywhere) {
  const std::string error =
      "* Connected\n> Authorization: Bearer sk-123\n> X: sk-123sk-123\ncurl: (52) Empty reply from server\n";
  // Two copies side by side give two markers, and the line feed at the end is trimmed.
  EXPECT_EQ(curl_error_detail(error, "sk-123"),
            "* Connected\n> Authorization: Bearer [redacted]\n> X: [redacted][redacted]\n"
            "curl: (52) Empty reply from server");
  EXPECT_EQ(curl_error_detail("  curl: (7) Failed to connect\n", std::nullopt), "curl: (7) Failed to connect");
  // An empty token must redact nothing, although an empty string can be found at every position.
  EXPECT_EQ(curl_error_detail("curl: (7) x \xff\n", ""), "curl: (7) x \xef\xbf\xbd");
  // Copies that curl or a proxy wrapped or encoded.
  EXPECT_EQ(curl_error_detail("> X: sk-1\r\n 23\n< Location: /cb?t=sk%2D123\n", "sk-123"),
            "> X: [redacted]\n< Location: /cb?t=[redacted]");
  // A token that holds the replacement itself cannot loop.
  EXPECT_EQ(curl_error_detail("a [redacted] b", "[redacted]"), "a [redacted] b");
  // Output cut at its cap inside the token: what is left of it goes too.
  EXPECT_EQ(curl_error_detail("> Authorization: Bearer sk-1", "sk-123", base::TextEnd::kCut),
            "> Authorization: Bearer [redacted]");
}

}  // namespace
}  // namespace quillora::chatgpt::http
