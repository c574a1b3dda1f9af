#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode-aware helpers over UTF-8 text. Every function accepts any bytes:
// an invalid sequence counts as one scalar value (the U+FFFD that the lossy
// decoder would put in its place), so nothing here reads past the input or
// splits a valid code point.
namespace quillora::base {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// One step of decoding: the scalar value found at the front and how many
// bytes it took. An invalid sequence gives U+FFFD with `valid` false and
// `length` the maximal invalid subpart (at least one byte).
struct Utf8Step {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the scalar value starting at `offset` (which must be < size).
Utf8Step decode_utf8_step(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of a scalar value (surrogates and values past
// U+10FFFF are written as U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates,
// nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Describes the first fault of invalid UTF-8 the way Rust's Utf8Error
// does: "invalid utf-8 sequence of 1 bytes from index 3", or "incomplete
// utf-8 byte sequence from index 3" when the text ends inside a sequence.
// Empty for valid UTF-8.
std::string describe_utf8_error(std::string_view bytes);

// Replaces every invalid sequence by U+FFFD, one per maximal invalid
// subpart, exactly as Rust's String::from_utf8_lossy does.
std::string decode_lossy(std::string_view bytes);

// The Unicode White_Space property (not isspace: includes U+0085, U+00A0,
// U+1680, U+2000-200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t scalar);

// Trims White_Space scalar values from both ends / the start / the end.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or all White_Space.
bool is_blank(std::string_view text);

// Control characters as code points: U+0000-001F and U+007F-009F.
bool is_control(char32_t scalar);

// The bidirectional embeddings, overrides and isolates (U+202A-202E,
// U+2066-2069): invisible, yet they reorder what follows them on screen.
bool is_bidi_control(char32_t scalar);

// Characters that show as nothing: the soft hyphen, the combining grapheme
// joiner, the Mongolian vowel separator, the zero-width space and joiners,
// the directional marks, the word joiner and invisible operators, and the
// byte-order mark (zero width no-break space).
bool is_invisible(char32_t scalar);

// Text from another program made fit to show on one line: at most
// `max_scalars` scalar values, control characters and bidirectional
// controls turned into spaces, White_Space trimmed, in that order.
std::string display_line(std::string_view text, std::size_t max_scalars);

// True when any scalar value of the text is a control character.
bool contains_control(std::string_view text);

// Number of scalar values (not bytes).
std::size_t scalar_count(std::string_view text);

// The first `max_scalars` scalar values of the text (the whole text when it
// is shorter). Never splits a code point.
std::string_view cut_scalars(std::string_view text, std::size_t max_scalars);

// The longest prefix of at most `max_bytes` bytes that ends on a scalar
// value boundary.
std::string_view cut_bytes(std::string_view text, std::size_t max_bytes);

// ASCII-only case changes and comparison, for protocol names, extensions
// and header names (other bytes, UTF-8 included, are left alone).
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// `text` as one single-quoted word for sh: safe for any bytes but NUL.
std::string shell_quote(std::string_view text);

}  // namespace quillora::base
