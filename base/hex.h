#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::base {

enum class HexCase { kLower, kUpper };

// Two digits per byte, lower case unless asked.
std::string hex_encode(std::span<const std::uint8_t> bytes, HexCase letter_case = HexCase::kLower);
std::string hex_encode(std::string_view bytes, HexCase letter_case = HexCase::kLower);

// Accepts digits of either case. Errors: "odd number of hex digits",
// "invalid hex character `x` at position N".
std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// The value of one hex digit (either case), or -1.
int hex_digit_value(char c);

}  // namespace quillora::base
