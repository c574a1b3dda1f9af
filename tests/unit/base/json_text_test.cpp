#include "base/json_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"

namespace quillora::base {
namespace {

std::string literal(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// The escapes, written out: each byte class the writer treats on its own.
TEST(JsonStringWriter, EscapesWhatJsonRequires) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("nul \0 one \x01 us \x1f", 16), R"("nul \u0000 one \u0001 us \u001f")"},
      {"del \x7f stays", "\"del \x7f stays\""},
      {"caf\xc3\xa9 \xf0\x9f\x8e\x89", "\"caf\xc3\xa9 \xf0\x9f\x8e\x89\""},
      // A page script's string literal may hold them as they are.
      {"line\xe2\x80\xa8para\xe2\x80\xa9", "\"line\xe2\x80\xa8para\xe2\x80\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(literal(c.text), c.written);
    EXPECT_EQ(literal(c.text), json(c.text).dump()) << "the library writes the same";
  }
}

// Bad bytes read as U+FFFD, one per maximal invalid subpart: what both the
// library's replacing dump and dump_lossy write, so every caller keeps the
// text it wrote before.
TEST(JsonStringWriter, ReplacesInvalidUtf8AsTheLossyReadersDo) {
  const std::string kReplacement = "\xef\xbf\xbd";
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"bad \xff\xfe byte", "\"bad " + kReplacement + kReplacement + " byte\""},
      {"cut \xe2\x82", "\"cut " + kReplacement + "\""},
      {"cut \xe2\x82 mid", "\"cut " + kReplacement + " mid\""},
      {"overlong \xc0\xaf", "\"overlong " + kReplacement + kReplacement + "\""},
      {"surrogate \xed\xa0\x80", "\"surrogate " + kReplacement + kReplacement + kReplacement + "\""},
      {"lone \x80 \"quoted\"", "\"lone " + kReplacement + R"( \"quoted\"")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(literal(c.text), c.written);
    EXPECT_EQ(literal(c.text), json(c.text).dump(-1, ' ', false, json::error_handler_t::replace));
    EXPECT_EQ(literal(c.text), dump_lossy(json(c.text)));
  }
}

// Escaped twice in one pass: the JSON string of the JSON string, without
// the outer quotes.
TEST(JsonStringWriter, NestedStringIsTheLiteralOfTheLiteral) {
  for (const std::string text : {"", "plain", "q \" b \\ n \n", "\x01 \xc3\xa9", "bad \xff", "cut \xe2\x82"}) {
    SCOPED_TRACE(text);
    const std::string twice = json(literal(text)).dump();
    std::string nested;
    append_nested_json_string(nested, text);
    EXPECT_EQ(nested, twice.substr(1, twice.size() - 2));
  }
}

}  // namespace
}  // namespace quillora::base
