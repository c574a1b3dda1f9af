#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// How other programs write a character into text that passed through them:
// as it is, JSON-escaped, percent-encoded or as an HTML character
// reference. What takes a secret out of such text must see through each.
namespace quillora::base {

// A character as it was written: the scalar value it stands for and the
// bytes its form takes.
struct Written {
  char32_t scalar = 0;
  std::size_t length = 0;
};

// The character written at `at`: UTF-8 as it is; a JSON escape ("\n",
// "\t", "\u2028", "\U2028", "\U00002028"); percent-encoded UTF-8 ("%0A",
// "%E2%80%A8"); or a numeric HTML character reference ("&#10;", "&#x2028",
// the ";" taken when it is there). None at the end, at a stray byte or an
// escape that stands for nothing.
[[nodiscard]] std::optional<Written> written_at(std::string_view text, std::size_t at);

// The value of the `count` hex digits at `at`, if there are that many.
[[nodiscard]] std::optional<std::uint32_t> hex_value(std::string_view text, std::size_t at, std::size_t count);

// A numeric HTML character reference at `at` without its optional ";":
// "&#95", "&#x5F". The value and where its digits end; none when none
// starts there or its value passes U+10FFFF.
struct CharacterReference {
  std::uint32_t value = 0;
  std::size_t digits_end = 0;
};
[[nodiscard]] std::optional<CharacterReference> character_reference(std::string_view text, std::size_t at);

}  // namespace quillora::base
