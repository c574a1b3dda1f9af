/*
 * Pins down the hex, base64 and base64url codecs with literal pairs of bytes and text. Good input
 * is compared in both directions, and bad input must come back as a failed result, with the exact
 * message checked for hex and base64url. The standard base64 decoder is held to strict padding and
 * alphabet, while the base64url decoder accepts missing padding and a cut-off tail.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64url.h"
#include "base/hex.h"

namespace quillora::base {
namespace {

// Converts char by char, so a char of -1 arrives as byte 0xff and bytes from 0x80 up survive a
// signed char.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Hex, EncodeBothCasesAndRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_encode(bytes), "000fa5ff");
  EXPECT_EQ(hex_encode(bytes, HexCase::kUpper), "000FA5FF");
  EXPECT_EQ(hex_encode(std::string_view("{\"a\":1}")), "7b2261223a317d");
  EXPECT_EQ(hex_encode(std::vector<std::uint8_t>{}), "");
  // Upper and lower case digits may be mixed within one text.
  EXPECT_EQ(hex_decode("000fA5Ff").value(), bytes);
  EXPECT_EQ(hex_decode("").value(), std::vector<std::uint8_t>{});
}

TEST(Hex, DecodeErrors) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Positions count from zero and name the first bad character. A byte that is not printable ASCII
  // is shown as an escape, so the message itself stays readable text.
  const std::vector<Case> cases = {
      {"abc", "odd number of hex digits"},
      {"0g", "invalid hex character `g` at position 1"},
      {"00 1", "invalid hex character ` ` at position 2"},
      {"0x00", "invalid hex character `x` at position 1"},
      {std::string("a\xFF"), "invalid hex character `\\xff` at position 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto decoded = hex_decode(c.input);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // One leftover byte becomes two characters and `==`, two become three and `=`. The last row
  // reaches both special characters: fb ff splits into 62, 63 and 60, which are `+`, `/` and `8`.
  const std::vector<Case> cases = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\x89PNG\r\n\x1a\n", "iVBORw0KGgo="},  // the PNG signature
      {"\xfb\xff", "+/8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text).value(), bytes_of(c.bytes));
  }
}

TEST(Base64, StrictDecodeRejectsMalformedText) {
  // Covers short, surplus and misplaced padding, the two url alphabet characters, and white space.
  for (const std::string text : {"Zg=", "Zg", "Z===", "Zm9v=", "Zm=v", "Zm9-", "Zm9_", "Zm 9v", "====" }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(base64_decode(text).has_value());
  }
}

TEST(Base64Url, EncodesWithoutPaddingInTheUrlSafeAlphabet) {
  EXPECT_EQ(base64url_encode(std::string_view("")), "");
  EXPECT_EQ(base64url_encode(std::string_view("\xff")), "_w");
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff")), "-_8");
  EXPECT_EQ(base64url_encode(std::string_view("foobar")), "Zm9vYmFy");
  for (std::size_t n : {1u, 2u, 3u, 24u, 32u, 100u}) {
    const std::vector<std::uint8_t> input(n, 0xAB);
    const std::string text = base64url_encode(input);
    // This is 4n/3 rounded up, the length without padding: 1 byte gives 2 characters, 100 bytes
    // give 134.
    EXPECT_EQ(text.size(), (4 * n + 2) / 3) << n;
    EXPECT_EQ(text.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(base64url_decode(text).value(), input) << n;
  }
}

TEST(Base64Url, DecodeStopsAtPaddingAndDropsLeftoverBits) {
  EXPECT_EQ(base64url_decode("Zm9vYg").value(), bytes_of("foob"));
  EXPECT_EQ(base64url_decode("Zm9vYg==").value(), bytes_of("foob"));
  // Nothing after the first `=` is looked at, not even the illegal `!`.
  EXPECT_EQ(base64url_decode("Zg=ignored!").value(), bytes_of("f"));
  EXPECT_EQ(base64url_decode("Z").value(), std::vector<std::uint8_t>{});  // six bits make no byte
  EXPECT_EQ(base64url_decode("-_8").value(), (std::vector<std::uint8_t>{0xfb, 0xff}));
  EXPECT_EQ(base64url_decode("ab+c").error(), "invalid base64url character `+` at position 2");
  EXPECT_EQ(base64url_decode("ab.c").error(), "invalid base64url character `.` at position 2");
}

}  // namespace
}  // namespace quillora::base
