/*
 * Runs replace_secret over two tables of texts and compares the full answer, including the bytes
 * around each copy. The first table passes only a text and a secret, and covers the ways a copy
 * can be written or split: plain, escaped, encoded, wrapped over lines, or mixed with characters
 * that do not show. The second adds the TextEnd argument and runs each text twice, so a difference
 * between the two answers can come only from that argument. The rows share no state, and each is
 * traced by its name, so a failure tells which writing broke.
 */
#include "base/secrets.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

// What takes a secret out of other programs' text: every form of a copy,
// and nothing that only resembles one.
TEST(ReplaceSecret, TakesOutEveryCopyAndNothingElse) {
  struct Case {
    const char* name;
    std::string text;
    std::string secret;
    // Empty when no copy was found, which is not the same as a text that came out unchanged: the
    // row whose secret is "[redacted]" still expects a value, equal to its input.
    std::optional<std::string> replaced;
  };
  // Encodings can be nested, and the rows follow them down. In at%25255fSecret, %25 stands for a
  // percent sign, so it reads as %255f, then %5f, then the underscore. In the same way p%2541ss
  // reads as p%41ss, which is the secret itself and must not be decoded further to pAss. Rows with
  // nullopt matter as much as the others, since they keep the matching from growing too loose.
  const std::vector<Case> cases{
      {"no copy: none, so the bytes stay", "token tok\xff", "secret", std::nullopt},
      {"an empty secret is none", "text", "", std::nullopt},
      {"as it is, side by side", "a s3cret b s3crets3cret", "s3cret", "a [redacted] b [redacted][redacted]"},
      {"letter case counts", "S3CRET", "s3cret", std::nullopt},
      {"wrapped by a line feed", "a s3c\nret b", "s3cret", "a [redacted] b"},
      {"wrapped by CR LF and indented", "a s3c \r\n\t ret b", "s3cret", "a [redacted] b"},
      {"wrapped over several lines", "s\n3\r\nc\rret", "s3cret", "[redacted]"},
      {"a space alone splits nothing", "s3c ret", "s3cret", std::nullopt},
      {"the line breaks around a copy stay", "\ns3cret\r\n", "s3cret", "\n[redacted]\r\n"},
      {"JSON-escaped", R"(a/b\/c\u002fd\u002Fe)", "a/b/c/d/e", "[redacted]"},
      {"JSON-escaped quote and backslash", R"(x\"y\\z)", "x\"y\\z", "[redacted]"},
      {"percent-encoded, either case", "a%2Fb%2fc %61%2F%62/c", "a/b/c", "[redacted] [redacted]"},
      {"its own percent sign", "p%41ss p%2541ss", "p%41ss", "[redacted] [redacted]"},
      {"its own backslash", R"(a\nb a\\nb)", "a\\nb", "[redacted] [redacted]"},
      {"a cut copy is none", "a s3cre", "s3cret", std::nullopt},
      {"a secret that holds the replacement", "a [redacted] b", "[redacted]", "a [redacted] b"},
      // Line breaks of a JSON string inside the text, or percent-encoded.
      {"wrapped by an escaped line feed", R"(a s3c\nret b)", "s3cret", "a [redacted] b"},
      {"wrapped by escaped CR LF and indented", R"(a s3c\r\n    ret b)", "s3cret", "a [redacted] b"},
      {"wrapped by a percent-encoded line feed", "a s3c%0Aret b", "s3cret", "a [redacted] b"},
      {"wrapped by a percent-encoded CR LF and spaces", "a s3c%0d%0A%20%09ret b", "s3cret", "a [redacted] b"},
      {"an escaped tab alone splits nothing", R"(s3c\tret)", "s3cret", std::nullopt},
      {"a percent-encoded space alone splits nothing", "s3c%20ret", "s3cret", std::nullopt},
      // Characters that show as nothing between its bytes.
      {"a zero-width space", "s3\u200Bcret", "s3cret", "[redacted]"},
      {"a soft hyphen", "s3c\u00ADret", "s3cret", "[redacted]"},
      {"a word joiner", "s3cr\u2060et", "s3cret", "[redacted]"},
      {"a byte-order mark", "s3cre\uFEFFt", "s3cret", "[redacted]"},
      {"several, and a line break among them", "s\u200B3\u00AD\u2060c\n\uFEFFret", "s3cret", "[redacted]"},
      {"JSON-escaped or percent-encoded", R"(s3\u200bc%E2%80%8Bret)", "s3cret", "[redacted]"},
      {"one before the copy stays", "\u200Bs3cret", "s3cret", "\u200B[redacted]"},
      // Other writings of its bytes.
      {"an HTML character reference", "at&#95;Secret at&#095Secret at&#x5f;Secret at&#X5F;Secret", "at_Secret",
       "[redacted] [redacted] [redacted] [redacted]"},
      {"a reference to another character is none", "at&#96;Secret", "at_Secret", std::nullopt},
      {"a capital-U escape", R"(at\U005fSecret at\U0000005FSecret)", "at_Secret", "[redacted] [redacted]"},
      {"percent-encoded twice or three times", "at%255FSecret at%25255fSecret", "at_Secret", "[redacted] [redacted]"},
      // Every line break, in every writing.
      {"wrapped by U+2028, U+2029 or U+0085", "s3\u2028c\u2029r\u0085et", "s3cret", "[redacted]"},
      {"wrapped by an escaped or percent-encoded U+2028", R"(s3\u2028c%E2%80%A8ret)", "s3cret", "[redacted]"},
      {"wrapped by an HTML line feed", "s3c&#10;ret s3c&#x0D;&#x0A;ret", "s3cret", "[redacted] [redacted]"},
      // A quoted reply, a terminal's colours.
      {"wrapped in a quoted reply", "> a s3c\n> ret b", "s3cret", "> a [redacted] b"},
      {"wrapped in a reply quoted twice", "s3c\r\n>> > ret", "s3cret", "[redacted]"},
      {"a quote mark without a line break splits nothing", "s3c> ret", "s3cret", std::nullopt},
      {"coloured", "s3\x1b[1;31mcr\x1b[0met", "s3cret", "[redacted]"},
      {"coloured, the escape written out", R"(s3\u001b[1mcr\x1b[0me\033[mt)", "s3cret", "[redacted]"},
      // Runs that reach far: only the copy after them is taken.
      {"escaped breaks and tabs before a secret that starts with t", R"(t\n\tt\n\t\n\ttok_9)", "tok_9",
       R"(t\n\tt\n\t\n\t[redacted])"},
      {"invisible characters before a secret that starts with e", R"(e\u200ee\u200e\u200eeyJ9)", "eyJ9",
       R"(e\u200ee\u200e\u200e[redacted])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_secret(c.text, c.secret), c.replaced);
  }
}

// A text that the caller cut: a copy that reaches the cut may go on after
// it, and what shows of it would give part of the secret away.
TEST(ReplaceSecret, TakesOutACopyThatACutInterrupts) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> cut;
    std::optional<std::string> whole;
  };
  const std::vector<Case> cases{
      {"cut inside the copy", "a s3c", "a [redacted]", std::nullopt},
      {"cut after its first byte", "a s", "a [redacted]", std::nullopt},
      {"cut inside a split", "a s3c \n  ", "a [redacted]", std::nullopt},
      {"cut after spaces that may have led to a line break", "a s3c   ", "a [redacted]", std::nullopt},
      {"cut inside a written byte", "a s3c%7", "a [redacted]", std::nullopt},
      {"cut inside a written split", R"(a s3c\u20)", "a [redacted]", std::nullopt},
      {"a whole copy before the cut", "a s3cret b", "a [redacted] b", "a [redacted] b"},
      {"no copy reaches the cut", "a s3x", std::nullopt, std::nullopt},
      {"a copy that went wrong before the cut", "a s3c b", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(replace_secret(c.text, "s3cret", TextEnd::kCut), c.cut);
    // The same text taken as complete: an unfinished copy at its end is then no copy, and only the
    // row that holds all of s3cret still gets a replacement.
    EXPECT_EQ(replace_secret(c.text, "s3cret", TextEnd::kWhole), c.whole);
  }
}

}  // namespace
}  // namespace quillora::base
