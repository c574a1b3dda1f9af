/*
 * Turns the character at one position of a text into its scalar value and the number of bytes its
 * spelling takes. written_at picks a reader by the lead byte: UTF-8 for bytes from 0x80 up, and
 * one reader each for a backslash, a percent sign and an ampersand. When the reader of an escape
 * finds none, the lead byte counts as itself with length 1. No state is kept between calls, so a
 * caller walks a text by adding each returned length to its position.
 */
#include "base/written.h"

#include <string>

#include "base/hex.h"
#include "base/text.h"

namespace quillora::base {

namespace {

constexpr char32_t kLastScalar = 0x10FFFF;

// What a short JSON escape ("\n") stands for, or none.
std::optional<char32_t> short_escape_value(char letter) {
  switch (letter) {
    case 'n': return U'\n';
    case 'r': return U'\r';
    case 't': return U'\t';
    case 'b': return U'\b';
    case 'f': return U'\f';
    case '"': return U'"';
    case '\\': return U'\\';
    case '/': return U'/';
    default: return std::nullopt;
  }
}

std::optional<Written> json_escape_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  const char letter = text[at + 1];
  if (auto value = short_escape_value(letter)) return Written{*value, 2};
  if (letter != 'u' && letter != 'U') return std::nullopt;
  // Eight digits are tried before four: read the other way, "\U00002028" would give U+0000 with
  // length 6 instead of U+2028 with length 10. With fewer than eight digits, or a value past
  // kLastScalar, the four-digit form below still applies.
  if (letter == 'U') {
    if (auto value = hex_value(text, at + 2, 8); value && *value <= kLastScalar) return Written{*value, 10};
  }
  if (auto value = hex_value(text, at + 2, 4)) return Written{*value, 6};
  return std::nullopt;
}

// UTF-8 whose bytes are each percent-encoded: "%0A", "%E2%80%A8".
std::optional<Written> percent_encoded_at(std::string_view text, std::size_t at) {
  std::string bytes;
  // Gathers at most four bytes, the longest UTF-8 sequence, and stops after an ASCII byte, which
  // ends any sequence. Bytes of a following character may be gathered too; only the first is
  // decoded, so "%C3%A9%C3%A9" gives U+00E9 with length 6.
  for (std::size_t next = at; bytes.size() < 4 && next < text.size() && text[next] == '%'; next += 3) {
    const auto byte = hex_value(text, next + 1, 2);
    if (!byte) break;
    bytes.push_back(static_cast<char>(*byte));
    if (*byte < 0x80) break;
  }
  if (bytes.empty()) return std::nullopt;
  const Utf8Step step = decode_utf8_step(bytes, 0);
  if (!step.valid) return std::nullopt;
  return Written{step.scalar, step.length * 3};
}

}  // namespace

std::optional<std::uint32_t> hex_value(std::string_view text, std::size_t at, std::size_t count) {
  // Testing `at` first keeps the subtraction from wrapping. A `count` above 8 would push high
  // digits out of the 32-bit value.
  if (at > text.size() || text.size() - at < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_digit_value(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<CharacterReference> character_reference(std::string_view text, std::size_t at) {
  // The bounds test comes first because compare() throws when `at` lies past the end.
  if (at >= text.size() || text.compare(at, 2, "&#") != 0) return std::nullopt;
  std::size_t next = at + 2;
  const bool hex = next < text.size() && (text[next] == 'x' || text[next] == 'X');
  if (hex) ++next;
  const std::size_t first = next;
  std::uint32_t value = 0;
  for (; next < text.size(); ++next) {
    const char c = text[next];
    const int digit = hex ? hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    // Checked after each digit, so the next multiplication cannot overflow, however many digits
    // follow.
    if (value > kLastScalar) return std::nullopt;
  }
  if (next == first) return std::nullopt;
  return CharacterReference{value, next};
}

std::optional<Written> written_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0x80) {
    const Utf8Step step = decode_utf8_step(text, at);
    if (!step.valid) return std::nullopt;
    return Written{step.scalar, step.length};
  }
  if (lead == '\\') {
    if (auto escaped = json_escape_at(text, at)) return escaped;
  } else if (lead == '%') {
    if (auto encoded = percent_encoded_at(text, at)) return encoded;
  } else if (lead == '&') {
    if (auto reference = character_reference(text, at)) {
      const std::size_t end = reference->digits_end;
      const bool semicolon = end < text.size() && text[end] == ';';
      // For "&#10;" at 0 the digits end at 4, so the length is 5, or 4 without the semicolon.
      return Written{reference->value, end + (semicolon ? 1 : 0) - at};
    }
  }
  return Written{lead, 1};
}

}  // namespace quillora::base
