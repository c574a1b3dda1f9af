/*
 * Checks the UTF-8 text helpers: trimming, counting and cutting, control characters, lossy
 * decoding, error descriptions and ASCII case. Most tests feed small inputs, often written as raw
 * byte escapes, and compare the exact bytes that come back. Malformed input runs through many of
 * them, and counting, cutting and decoding must agree on its units: an invalid run that decodes to
 * one U+FFFD also counts as one scalar. The tests share only the constants below, so their order
 * does not matter.
 */
#include "base/text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillora::base {
namespace {

// These are std::string objects, not plain literals, so that the tables can join them with `+`.
const std::string kIdeographicSpace = "\xE3\x80\x80";  // U+3000
const std::string kNoBreakSpace = "\xC2\xA0";          // U+00A0
const std::string kNextLine = "\xC2\x85";              // U+0085
const std::string kEmSpace = "\xE2\x80\x83";           // U+2003
const std::string kZeroWidthSpace = "\xE2\x80\x8B";    // U+200B: not White_Space
const std::string kSnowman = "\xE2\x98\x83";           // U+2603
const std::string kGrinning = "\xF0\x9F\x98\x80";      // U+1F600
// U+FFFD, the replacement character that `decode_lossy` puts in place of malformed bytes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(Trim, RemovesUnicodeWhiteSpaceFromBothEnds) {
  struct Case {
    std::string input;
    std::string trimmed;
  };
  // The last rows hold the limits: a zero-width space is kept, input made only of white space
  // becomes empty, and white space between letters stays.
  const std::vector<Case> cases = {
      {"  plain\t\n", "plain"},
      {kIdeographicSpace + "東京" + kIdeographicSpace, "東京"},
      {kNoBreakSpace + "x" + kNoBreakSpace, "x"},
      {kNextLine + kEmSpace + "a b" + "\v\f\r", "a b"},
      {"\xE2\x80\xA8x\xE2\x80\xA9", "x"},                   // line and paragraph separators
      {"\xE1\x9A\x80x\xE2\x80\xAF\xE2\x81\x9F", "x"},       // U+1680, U+202F, U+205F
      {kZeroWidthSpace + "x" + kZeroWidthSpace, kZeroWidthSpace + "x" + kZeroWidthSpace},
      {kIdeographicSpace + kNoBreakSpace + " ", ""},
      {"", ""},
      {"a" + kIdeographicSpace + "b", "a" + kIdeographicSpace + "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(trim(c.input), c.trimmed);
  }
}

TEST(Trim, OneSidedAndBlank) {
  // A different space at each end shows that a one-sided trim leaves the other end alone.
  const std::string text = kIdeographicSpace + "x" + kNoBreakSpace;
  EXPECT_EQ(trim_start(text), "x" + kNoBreakSpace);
  EXPECT_EQ(trim_end(text), kIdeographicSpace + "x");
  EXPECT_TRUE(is_blank(kIdeographicSpace + "\t"));
  EXPECT_FALSE(is_blank(kZeroWidthSpace));
}

TEST(Trim, NeverCutsIntoAnInvalidTail) {
  // A lone lead byte of U+3000 at the end is not white space and stays.
  const std::string text = "x \xE3\x80";
  EXPECT_EQ(trim_end(text), text);
  EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");  // bare continuation bytes are not U+00A0
}

TEST(Scalars, CountAndCutByScalarValue) {
  const std::string text = "a" + kSnowman + kGrinning + "é" + kIdeographicSpace;  // 5 scalar values, 13 bytes
  // The bytes are 1 + 3 + 4 + 2 + 3. This also guards the "é" in the source: stored as "e" plus a
  // combining accent it would take 3 bytes and two scalars, and the counts below would be off.
  ASSERT_EQ(text.size(), 13u);
  EXPECT_EQ(scalar_count(text), 5u);
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(cut_scalars(text, 0), "");
  EXPECT_EQ(cut_scalars(text, 1), "a");
  EXPECT_EQ(cut_scalars(text, 2), "a" + kSnowman);
  EXPECT_EQ(cut_scalars(text, 3), "a" + kSnowman + kGrinning);
  EXPECT_EQ(cut_scalars(text, 5), text);
  // A limit beyond the end returns the whole text.
  EXPECT_EQ(cut_scalars(text, 99), text);
}

TEST(Scalars, CutByBytesNeverSplitsACodePoint) {
  const std::string text = "a" + kGrinning + "b";  // bytes: 1 + 4 + 1
  // Runs from 0 to 7, one past the 6 bytes of the text. For each limit the cut must fit, be valid
  // UTF-8 and be a prefix of the text.
  for (std::size_t max = 0; max <= text.size() + 1; ++max) {
    SCOPED_TRACE(max);
    const auto cut = cut_bytes(text, max);
    EXPECT_LE(cut.size(), max);
    EXPECT_TRUE(is_valid_utf8(cut));
    EXPECT_EQ(text.substr(0, cut.size()), cut);
  }
  // The emoji fills bytes 1 to 4, so a limit of 4 would split it and the cut falls back to 1 byte;
  // a limit of 5 just takes it in.
  EXPECT_EQ(cut_bytes(text, 4), "a");
  EXPECT_EQ(cut_bytes(text, 5), "a" + kGrinning);
}

TEST(Scalars, InvalidSequencesCountAsOneEach) {
  // Same units as the lossy decoder: one per maximal invalid subpart.
  EXPECT_EQ(scalar_count("a\xE2\x98z"), 3u);
  EXPECT_EQ(scalar_count("\xFF\xFE"), 2u);
  // The truncated pair E2 98 is one unit and is kept as it stands: cutting does not replace
  // malformed bytes.
  EXPECT_EQ(cut_scalars("\xE2\x98z", 1), "\xE2\x98");
}

TEST(Control, CodePointRanges) {
  // Covers both ends of the two control ranges, 00 to 1F and 80 to 9F, and the lone 7F.
  for (char32_t c : {U'\0', U'\x1F', U'\x7F', U'\x80', U'\x85', U'\x9F', U'\n', U'\t'}) {
    EXPECT_TRUE(is_control(c)) << static_cast<unsigned>(c);
  }
  // Space, tilde and U+00A0 sit right beside those ranges, so an off-by-one bound would show here.
  for (char32_t c : {U' ', U'~', U'\xA0', U'\x3000', U'\x200B'}) {
    EXPECT_FALSE(is_control(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(contains_control("ok\xC2\x85"));  // U+0085 written in UTF-8
  EXPECT_TRUE(contains_control("a\x7F"));
  EXPECT_FALSE(contains_control("caf\xC3\xA9 " + kSnowman));
  // The byte 0x85 inside U+2605 is not U+0085.
  EXPECT_FALSE(contains_control("\xE2\x98\x85"));
}

TEST(Utf8, LossyDecodeMatchesMaximalSubpartReplacement) {
  struct Case {
    std::string input;
    std::string decoded;
  };
  // A sequence cut short after a good start gives one replacement, as E2 98 does. Where the second
  // byte is already not allowed, each byte is replaced by itself: ED may be followed only by 80 to
  // 9F, so ED A0 80 gives three.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFFz", "a" + kFffd + "z"},
      {"\xC3", kFffd},                                     // truncated two-byte form
      {"\xE2\x98", kFffd},                                 // truncated three-byte form: one replacement
      {"\xF0\x9F\x98", kFffd},                             // truncated four-byte form
      {"\xE2\x98z", kFffd + "z"},
      {"\xC0\xAF", kFffd + kFffd},                         // overlong: each byte replaced
      {"\xE0\x80\xAF", kFffd + kFffd + kFffd},             // overlong three-byte
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},             // surrogate U+D800
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd}, // past U+10FFFF
      {"\xF5", kFffd},
      {"\x80\x80", kFffd + kFffd},                         // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xF0\x9F\x98\x80" "\xF0\x9F\x98", kGrinning + kFffd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_lossy(c.input), c.decoded);
    // Decoding must leave valid input unchanged and alter invalid input, so comparing the two
    // gives the expected verdict for each row.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.decoded);
    EXPECT_TRUE(is_valid_utf8(c.decoded));
  }
}

TEST(Utf8, DescribesTheFirstFaultLikeRustsUtf8Error) {
  struct Case {
    std::string input;
    std::string description;
  };
  // "Incomplete" means the text ends inside a sequence that more bytes could finish; "invalid"
  // means a byte rules it out. E2 98 at the end is incomplete, but with "z" after it becomes an
  // invalid sequence of 2 bytes. Indexes count bytes, so C0 after the two-byte "é" is at 2.
  const std::vector<Case> cases = {
      {"valid " + kGrinning, ""},
      {"abc\xFF", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"ab\xE2\x98z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"ab\xE2\x98", "incomplete utf-8 byte sequence from index 2"},
      {"\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"x\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xC3\xA9\xC0", "invalid utf-8 sequence of 1 bytes from index 2"},  // C0 never starts a sequence
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(describe_utf8_error(c.input), c.description);
  }
}

TEST(Utf8, AppendWritesEveryWidthAndRefusesSurrogates) {
  std::string out;
  // One code point for each encoded width, 1 to 4 bytes.
  for (char32_t c : {U'A', U'\xE9', U'\x2603', U'\x1F600'}) append_utf8(out, c);
  EXPECT_EQ(out, "A\xC3\xA9" + kSnowman + kGrinning);
  std::string bad;
  // D800 is the first surrogate and 110000 the first value past the Unicode range. Each appends
  // U+FFFD, so the output stays valid UTF-8.
  append_utf8(bad, 0xD800);
  append_utf8(bad, 0x110000);
  EXPECT_EQ(bad, kFffd + kFffd);
}

}  // namespace
}  // namespace quillora::base

namespace quillora::base {
namespace {

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // The bytes of "É" are all above 7F, so they pass through unchanged.
  EXPECT_EQ(ascii_lower("Content-TYPE: É"), "content-type: É");
  EXPECT_EQ(ascii_upper(".vexa é"), ".VEXA é");
  EXPECT_TRUE(equal_ignoring_ascii_case("VeXa", "vexa"));
  EXPECT_FALSE(equal_ignoring_ascii_case("vexa", "vexa "));
  EXPECT_FALSE(equal_ignoring_ascii_case("É", "é"));
}

}  // namespace
}  // namespace quillora::base
