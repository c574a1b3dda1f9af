#include "base/secrets.h"

#include <algorithm>
#include <vector>

#include "base/hex.h"

namespace quillora::base {

namespace {

bool is_line_break(char c) { return c == '\n' || c == '\r'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// After a break between two bytes of a copy at `at`: spaces or tabs, at
// least one line feed or carriage return, spaces or tabs. None when no line
// ends there: a space alone splits nothing.
std::optional<std::size_t> after_line_break(std::string_view text, std::size_t at) {
  std::size_t next = at;
  while (next < text.size() && is_blank(text[next])) ++next;
  if (next >= text.size() || !is_line_break(text[next])) return std::nullopt;
  while (next < text.size() && (is_line_break(text[next]) || is_blank(text[next]))) ++next;
  return next;
}

// The byte that two hex digits at `at` stand for, if they do.
std::optional<unsigned char> hex_byte(std::string_view text, std::size_t at) {
  if (text.size() - at < 2) return std::nullopt;
  const int high = hex_digit_value(text[at]);
  const int low = hex_digit_value(text[at + 1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<unsigned char>(high * 16 + low);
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

// Adds to `ends` where each form of `byte` that starts at `at` ends: the
// byte itself, "%XX", "\x" or "\u00XX".
void forms_of(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  if (at >= text.size()) return;
  const char first = text[at];
  if (static_cast<unsigned char>(first) == byte) ends.push_back(at + 1);
  if (first == '%' && hex_byte(text, at + 1) == byte) ends.push_back(at + 3);
  if (first != '\\' || at + 1 >= text.size()) return;
  if (const char escape = short_escape(byte); escape != 0 && text[at + 1] == escape) ends.push_back(at + 2);
  if (byte < 0x80 && text.size() - at >= 6 && text[at + 1] == 'u' && hex_byte(text, at + 2) == 0 &&
      hex_byte(text, at + 4) == byte) {
    ends.push_back(at + 6);
  }
}

// Where the longest copy of `secret` that starts at `at` ends, if one does.
// Every place a copy may have reached is followed at once, as "%" or "\"
// may be the secret's own byte or the start of an escape.
std::optional<std::size_t> copy_end(std::string_view text, std::size_t at, std::string_view secret) {
  std::vector<std::size_t> reached{at};
  std::vector<std::size_t> next;
  for (std::size_t i = 0; i < secret.size(); ++i) {
    next.clear();
    const auto byte = static_cast<unsigned char>(secret[i]);
    for (const std::size_t from : reached) {
      forms_of(text, from, byte, next);
      if (i == 0) continue;
      if (auto wrapped = after_line_break(text, from)) forms_of(text, *wrapped, byte, next);
    }
    if (next.empty()) return std::nullopt;
    std::ranges::sort(next);
    next.erase(std::unique(next.begin(), next.end()), next.end());
    reached.swap(next);
  }
  return reached.back();
}

}  // namespace

std::optional<std::string> replace_secret(std::string_view text, std::string_view secret) {
  if (secret.empty()) return std::nullopt;
  std::string out;
  bool found = false;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const bool may_start = c == secret.front() || c == '%' || c == '\\';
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
