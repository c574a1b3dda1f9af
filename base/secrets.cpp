#include "base/secrets.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"
#include "base/text.h"

namespace quillora::base {

namespace {

// The byte that two hex digits at `at` stand for, if they do.
std::optional<unsigned char> hex_byte(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 2) return std::nullopt;
  const int high = hex_digit_value(text[at]);
  const int low = hex_digit_value(text[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
}

// The value of `count` hex digits at `at`, if there are that many.
std::optional<std::uint32_t> hex_value(std::string_view text, std::size_t at, std::size_t count) {
  if (at > text.size() || text.size() - at < count) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int digit = hex_digit_value(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The length of the form of one of `bytes` that starts at `at`: the byte as
// it is, its JSON escape ("\n") or its percent-encoding ("%0A", "%0a");
// 0 when none starts there.
std::size_t form_length(std::string_view text, std::size_t at, std::string_view bytes, std::string_view escapes) {
  if (at >= text.size()) return 0;
  if (bytes.find(text[at]) != std::string_view::npos) return 1;
  if (text[at] == '\\' && at + 1 < text.size() && escapes.find(text[at + 1]) != std::string_view::npos) return 2;
  if (auto byte = text[at] == '%' ? hex_byte(text, at + 1) : std::nullopt;
      byte && bytes.find(static_cast<char>(*byte)) != std::string_view::npos) {
    return 3;
  }
  return 0;
}

std::size_t line_break_length(std::string_view text, std::size_t at) { return form_length(text, at, "\n\r", "nr"); }
std::size_t blank_length(std::string_view text, std::size_t at) { return form_length(text, at, " \t", "t"); }

bool hidden(char32_t scalar) { return is_invisible(scalar) || is_bidi_control(scalar); }

// The length of a character that shows as nothing (see base::is_invisible,
// and the bidirectional controls) at `at`: as it is, JSON-escaped
// ("\u200B") or as percent-encoded UTF-8 ("%E2%80%8B"); 0 when none is.
std::size_t invisible_length(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead >= 0x80) {
    const Utf8Step step = decode_utf8_step(text, at);
    return step.valid && hidden(step.scalar) ? step.length : 0;
  }
  if (lead == '\\' && at + 1 < text.size() && (text[at + 1] == 'u' || text[at + 1] == 'U')) {
    const auto value = hex_value(text, at + 2, 4);
    return value && hidden(*value) ? 6 : 0;
  }
  if (lead != '%') return 0;
  std::string bytes;
  for (std::size_t next = at; bytes.size() < 4 && next < text.size() && text[next] == '%'; next += 3) {
    const auto byte = hex_byte(text, next + 1);
    if (!byte) break;
    bytes.push_back(static_cast<char>(*byte));
  }
  if (bytes.empty() || static_cast<unsigned char>(bytes[0]) < 0x80) return 0;
  const Utf8Step step = decode_utf8_step(bytes, 0);
  return step.valid && hidden(step.scalar) ? step.length * 3 : 0;
}

// After a split between two bytes of a copy at `at`: any run of characters
// that show as nothing and line breaks (with the spaces around them).
std::optional<std::size_t> after_split(std::string_view text, std::size_t at) {
  std::size_t next = at;
  bool split = false;
  while (next < text.size()) {
    if (const std::size_t length = invisible_length(text, next); length > 0) {
      next += length;
    } else if (auto wrapped = after_line_break(text, next)) {
      next = *wrapped;
    } else {
      break;
    }
    split = true;
  }
  if (!split) return std::nullopt;
  return next;
}

// The short JSON escape of `byte` ("\n" is 'n'), or 0.
char short_escape(unsigned char byte) {
  switch (byte) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

// Adds to `ends` where each percent-encoding of `byte` that starts at `at`
// ends: "%XX", or encoded again, "%25XX" (and so on).
void percent_forms(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  for (std::size_t digits = at + 1; digits < text.size(); digits += 2) {
    if (hex_byte(text, digits) == byte) ends.push_back(digits + 2);
    if (text.compare(digits, 2, "25") != 0) return;
  }
}

// Adds to `ends` where an HTML character reference to `byte` ("&#95;",
// "&#x5F;", the ";" left out or not) that starts at `at` ends.
void entity_forms(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  if (text.compare(at, 2, "&#") != 0) return;
  std::size_t next = at + 2;
  const bool hex = next < text.size() && (text[next] == 'x' || text[next] == 'X');
  if (hex) ++next;
  const std::size_t first = next;
  std::uint32_t value = 0;
  for (; next < text.size(); ++next) {
    const int digit = hex ? hex_digit_value(text[next]) : (text[next] >= '0' && text[next] <= '9' ? text[next] - '0' : -1);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    if (value > 0x10FFFF) return;
  }
  if (next == first || value != byte) return;
  ends.push_back(next);
  if (next < text.size() && text[next] == ';') ends.push_back(next + 1);
}

// Adds to `ends` where each form of `byte` that starts at `at` ends: the
// byte itself, percent-encoded once or more, a JSON escape ("\/",
// "\u002F", "\U002F", "\U0000002F") or an HTML character reference.
void forms_of(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  if (at >= text.size()) return;
  const char first = text[at];
  if (static_cast<unsigned char>(first) == byte) ends.push_back(at + 1);
  if (first == '%') percent_forms(text, at, byte, ends);
  if (byte < 0x80 && first == '&') entity_forms(text, at, byte, ends);
  if (first != '\\' || at + 1 >= text.size()) return;
  if (const char escape = short_escape(byte); escape != 0 && text[at + 1] == escape) ends.push_back(at + 2);
  if (byte >= 0x80 || (text[at + 1] != 'u' && text[at + 1] != 'U')) return;
  if (hex_value(text, at + 2, 4) == byte) ends.push_back(at + 6);
  if (text[at + 1] == 'U' && hex_value(text, at + 2, 8) == byte) ends.push_back(at + 10);
}

// Where the longest copy of `secret` that starts at `at` ends, if one does.
// Every place a copy may have reached is followed at once, as "%", "&" or
// "\" may be the secret's own byte or the start of an escape. The work is
// bounded by the secret's length at each start, so the whole search stays
// linear in the text.
std::optional<std::size_t> copy_end(std::string_view text, std::size_t at, std::string_view secret) {
  std::vector<std::size_t> reached{at};
  std::vector<std::size_t> next;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    next.clear();
    const auto byte = static_cast<unsigned char>(secret[i]);
    for (const std::size_t from : reached) {
      forms_of(text, from, byte, next);
      if (i == 0) continue;
      if (auto split = after_split(text, from)) forms_of(text, *split, byte, next);
    }
    if (next.empty()) return std::nullopt;
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    reached.swap(next);
  }
  return reached.back();
}

}  // namespace

std::optional<std::size_t> after_line_break(std::string_view text, std::size_t at) {
  std::size_t next = at;
  while (const std::size_t length = blank_length(text, next)) next += length;
  if (line_break_length(text, next) == 0) return std::nullopt;
  while (const std::size_t length = std::max(line_break_length(text, next), blank_length(text, next))) next += length;
  return next;
}

std::optional<std::string> replace_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::nullopt;
  std::string out;
  bool found = false;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const bool may_start = c == secret.front() || c == '%' || c == '\\' || c == '&';
    if (auto end = may_start ? copy_end(text, at, secret) : std::nullopt) {
      out.append(text, copied, at - copied);
      out += kRedacted;
      found = true;
      at = copied = *end;
    } else {
      ++at;
    }
  }
  if (!found) return std::nullopt;
  out.append(text, copied);
  return out;
}

}  // namespace quillora::base
