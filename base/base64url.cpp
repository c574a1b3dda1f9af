/*
 * Converts bytes to base64 text and back in two alphabets. Both encoders share `encode`, differing
 * only in alphabet and padding. Each decoder first checks its characters against a reverse table,
 * then hands the accepted body to `decode_run`, which does no checking of its own; that order must
 * hold, since a -1 from the table would corrupt the bit buffer.
 */
#include "base/base64url.h"

#include <array>

#include <fmt/format.h>

namespace quillora::base {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, a little more than
  // needed when unpadded.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four 6-bit indexes from the top: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46, or "TWFu".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    out.push_back(alphabet[group & 0x3F]);
  }
  const std::size_t left = bytes.size() - i;
  if (left == 1) {
    // One byte sits at the top of the group, so its 8 bits fill one character and a third of the
    // next, the rest being zero: "f" becomes "Zg".
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    if (pad) out += "==";
  } else if (left == 2) {
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    out.push_back(alphabet[(group >> 6) & 0x3F]);
    if (pad) out.push_back('=');
  }
  return out;
}

std::array<int, 256> reverse(std::string_view alphabet) {
  std::array<int, 256> table{};
  // -1 marks bytes outside the alphabet, since 0 is the value of "A".
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
  return table;
}

std::string bad_character(std::string_view what, char c, std::size_t position) {
  const auto byte = static_cast<unsigned char>(c);
  // Control and non-ASCII bytes are shown as hex, such as \x0a for a newline, to keep the message
  // printable.
  const std::string shown = byte >= 0x20 && byte < 0x7F ? std::string(1, c) : fmt::format("\\x{:02x}", byte);
  return fmt::format("invalid {} character `{}` at position {}", what, shown, position);
}

// Decodes characters of `alphabet` (already validated), dropping leftover bits.
std::vector<std::uint8_t> decode_run(std::string_view text, const std::array<int, 256>& table) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    buffer = (buffer << 6) | static_cast<std::uint32_t>(table[static_cast<unsigned char>(c)]);
    bits += 6;
    // At most one byte is ready per character. For "Zg", 25 and 32 give 1632 in 12 bits; shifting
    // by 4 yields 102, "f", and the last 4 bits are never emitted.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kUrlSafe, false); }
std::string base64url_encode(std::string_view bytes) { return base64url_encode(as_bytes(bytes)); }
std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }
std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

int base64url_value(char c) {
  static const auto table = reverse(kUrlSafe);
  return table[static_cast<unsigned char>(c)];
}

std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text) {
  static const auto table = reverse(kUrlSafe);
  // Without "=", `find` returns npos and `substr` keeps the whole text. What follows the first "="
  // is not examined.
  const std::string_view body = text.substr(0, text.find('='));
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (table[static_cast<unsigned char>(body[i])] < 0) return std::unexpected(bad_character("base64url", body[i], i));
  }
  return decode_run(body, table);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
  static const auto table = reverse(kStandard);
  if (text.size() % 4 != 0) return std::unexpected(std::string("invalid base64 length"));
  // Counts up to three so that a third "=" can be told apart from the two allowed. One placed
  // earlier stays in `body` and fails the alphabet check.
  std::size_t padding = 0;
  while (padding < text.size() && padding < 3 && text[text.size() - 1 - padding] == '=') ++padding;
  if (padding > 2) return std::unexpected(std::string("invalid base64 padding"));
  const std::string_view body = text.substr(0, text.size() - padding);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (table[static_cast<unsigned char>(body[i])] < 0) return std::unexpected(bad_character("base64", body[i], i));
  }
  return decode_run(body, table);
}

}  // namespace quillora::base
