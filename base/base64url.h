#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillora::base {

// URL-safe alphabet ("-" and "_"), never any "=": n bytes give ceil(4n/3)
// characters.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Reads the URL-safe alphabet up to the first "=" (or the end); bits left
// over that do not fill a byte are dropped. Any other character is an
// error ("invalid base64url character `x` at position N").
std::expected<std::vector<std::uint8_t>, std::string> base64url_decode(std::string_view text);

// The value (0 to 63) of one character of the URL-safe alphabet, or -1.
int base64url_value(char c);

// Standard alphabet ("+" and "/") with "=" padding to a multiple of four.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// Strict: length a multiple of four, at most two "=" and only at the end,
// nothing outside the standard alphabet.
std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace quillora::base
