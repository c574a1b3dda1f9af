/*
 * Turns bytes into hex text and back; the encoder's text overload shares the span version's loop,
 * and the decoder checks the whole text before it converts anything.
 */
#include "base/hex.h"

#include <fmt/format.h>

namespace quillora::base {

std::string hex_encode(std::span<const std::uint8_t> bytes, HexCase letter_case) {
  const char* digits = letter_case == HexCase::kUpper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // High half first: 0x2F gives "2f".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

std::string hex_encode(std::string_view bytes, HexCase letter_case) {
  return hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), letter_case);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
  // Report a bad character before an odd length, so the message points at
  // the first real fault.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (hex_digit_value(text[i]) < 0) {
      const auto byte = static_cast<unsigned char>(text[i]);
      // A byte outside printable ASCII is shown as an escape, so a newline reads `\x0a` and the
      // message stays on one line.
      const std::string shown = byte >= 0x20 && byte < 0x7F ? std::string(1, text[i]) : fmt::format("\\x{:02x}", byte);
      return std::unexpected(fmt::format("invalid hex character `{}` at position {}", shown, i));
    }
  }
  if (text.size() % 2 != 0) return std::unexpected(std::string("odd number of hex digits"));
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    // Both digits passed the check above, so -1 cannot enter this sum; "2f" gives 2 * 16 + 15 =
    // 47.
    out.push_back(static_cast<std::uint8_t>(hex_digit_value(text[i]) * 16 + hex_digit_value(text[i + 1])));
  }
  return out;
}

}  // namespace quillora::base
