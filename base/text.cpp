/*
 * Walks UTF-8 text one decoding step at a time, so that validating, trimming, counting and cutting
 * agree on where a scalar value or an invalid run ends. The loops advance by the step's length,
 * which is at least one, so they finish even on malformed bytes. Nothing keeps state between
 * calls: trimming and cutting return views into the caller's bytes, which must outlive the result,
 * while rewriting returns a new string. The ASCII case helpers and the shell quoting look at
 * single bytes without decoding.
 */
#include "base/text.h"

#include <algorithm>

namespace quillora::base {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

Utf8Step decode_utf8_step(std::string_view text, std::size_t offset) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and miss
  // the lead ranges below. The index is unchecked, so callers compare it with `available` first.
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[offset + i]); };
  const std::size_t available = text.size() - offset;
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true};

  // The second byte's allowed range depends on the lead byte, which rules
  // out overlongs, surrogates and values past U+10FFFF at the first place
  // they become visible; a mismatch ends the maximal invalid subpart there.
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t scalar = 0;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they reach the final branch, as do
  // stray continuation bytes and 0xF5 upwards.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    scalar = lead & 0x0F;
    // E0 80-9F would encode values below U+0800, which fit in two bytes; ED A0-BF would encode
    // surrogates.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    scalar = lead & 0x07;
    // F0 80-8F would encode values below U+10000; F4 90 and above would pass U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= available) return {kReplacementCharacter, i, false};
    const unsigned char byte = at(i);
    const bool in_range = i == 1 ? (byte >= low && byte <= high) : is_continuation(byte);
    // The byte that failed is not consumed, so the next step starts on it: E2 82 41 gives an
    // invalid step of length 2, then a valid 'A'.
    if (!in_range) return {kReplacementCharacter, i, false};
    // For E2 82 AC the value grows from 0x2 to 0x82 to 0x20AC.
    scalar = (scalar << 6) | (byte & 0x3F);
  }
  return {scalar, length, true};
}

void append_utf8(std::string& out, char32_t scalar) {
  // Substituted before the length is chosen, so the replacement is written by the three-byte
  // branch as EF BF BD.
  if ((scalar >= 0xD800 && scalar <= 0xDFFF) || scalar > 0x10FFFF) scalar = kReplacementCharacter;
  if (scalar < 0x80) {
    out.push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(bytes[offset]) < 0x80) {
      ++offset;
      continue;
    }
    const Utf8Step step = decode_utf8_step(bytes, offset);
    if (!step.valid) return false;
    offset += step.length;
  }
  return true;
}

std::string describe_utf8_error(std::string_view bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const Utf8Step step = decode_utf8_step(bytes, offset);
    if (!step.valid) {
      // Cut short by the end of the text rather than by a wrong byte.
      if (offset + step.length == bytes.size() && static_cast<unsigned char>(bytes[offset]) >= 0xC2 &&
          static_cast<unsigned char>(bytes[offset]) <= 0xF4) {
        // A lone C3 at the end lands here; a final FF also has step length 1 but fails the lead
        // test, so it is reported as invalid.
        return "incomplete utf-8 byte sequence from index " + std::to_string(offset);
      }
      return "invalid utf-8 sequence of " + std::to_string(step.length) + " bytes from index " +
             std::to_string(offset);
    }
    offset += step.length;
  }
  return {};
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    const Utf8Step step = decode_utf8_step(bytes, offset);
    if (step.valid) {
      out.append(bytes.substr(offset, step.length));
    } else {
      // One bad byte can become three, so the output may outgrow the reserved size.
      append_utf8(out, kReplacementCharacter);
    }
    offset += step.length;
  }
  return out;
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Step step = decode_utf8_step(text, offset);
    if (!step.valid || !is_white_space(step.scalar)) break;
    offset += step.length;
  }
  return text.substr(offset);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward so an invalid tail is never mistaken for part of a
  // white-space character; remember where the trailing white space began.
  std::size_t offset = 0;
  std::size_t keep = 0;
  while (offset < text.size()) {
    const Utf8Step step = decode_utf8_step(text, offset);
    offset += step.length;
    // For "a b" followed by two spaces, `keep` goes to 1, then 3, and stays there; text that is
    // all white space leaves it at 0.
    if (!step.valid || !is_white_space(step.scalar)) keep = offset;
  }
  return text.substr(0, keep);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

bool is_invisible(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF;
}

std::string display_line(std::string_view text, std::size_t max_scalars) {
  // Cutting comes first, so leading white space uses up the limit: two spaces and "abc" with a
  // limit of 3 give "a".
  const std::string_view cut = cut_scalars(text, max_scalars);
  std::string cleaned;
  cleaned.reserve(cut.size());
  for (std::size_t offset = 0; offset < cut.size();) {
    const Utf8Step step = decode_utf8_step(cut, offset);
    if (step.valid && (is_control(step.scalar) || is_bidi_control(step.scalar))) {
      // Becoming a space also lets the final trim drop a control found at either end.
      cleaned.push_back(' ');
    } else {
      cleaned.append(cut.substr(offset, step.length));
    }
    offset += step.length;
  }
  return std::string(trim(cleaned));
}

bool contains_control(std::string_view text) {
  std::size_t offset = 0;
  while (offset < text.size()) {
    const Utf8Step step = decode_utf8_step(text, offset);
    // A bare 0x85 byte is an invalid step and does not count; U+0085 is encoded as C2 85.
    if (step.valid && is_control(step.scalar)) return true;
    offset += step.length;
  }
  return false;
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t offset = 0;
  while (offset < text.size()) {
    offset += decode_utf8_step(text, offset).length;
    ++count;
  }
  return count;
}

std::string_view cut_scalars(std::string_view text, std::size_t max_scalars) {
  std::size_t offset = 0;
  for (std::size_t n = 0; n < max_scalars && offset < text.size(); ++n) {
    offset += decode_utf8_step(text, offset).length;
  }
  return text.substr(0, offset);
}

std::string_view cut_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t offset = 0;
  while (offset < text.size()) {
    const std::size_t next = offset + decode_utf8_step(text, offset).length;
    // `offset` never passes the limit: "aé" takes three bytes, so a limit of 2 returns "a".
    if (next > max_bytes) break;
    offset = next;
  }
  return text.substr(0, offset);
}

namespace {
// Explicit ranges, unlike tolower, do not depend on the locale.
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower_char(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper_char(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because this form of std::equal reads as many bytes from `b`
  // as `a` has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower_char(x) == lower_char(y); });
}

std::string shell_quote(std::string_view text) {
  // Opening the quote unconditionally makes empty text a real, empty argument instead of no word.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added,
      // and the quote reopened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

}  // namespace quillora::base
