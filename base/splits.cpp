#include "base/splits.h"

#include <algorithm>
#include <array>
#include <memory>

#include "base/text.h"
#include "base/written.h"

namespace quillora::base {

namespace {

// The longest written form of one character ("%F4%8F%BF%BF").
constexpr std::size_t kLongestForm = 12;
// Longer than any line break, blank or quote mark as `unit_at` takes them.
constexpr std::size_t kRing = 16;

bool is_line_break(char32_t c) { return c == U'\n' || c == U'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// A terminal's escape sequence at `at`: ESC in any written form, or as C
// and shell strings write it, then a control sequence ("[1;31m") if one
// follows whole; 0 when no ESC starts there.
std::size_t escape_sequence_length(std::string_view text, std::size_t at, const std::optional<Written>& written) {
  std::size_t introducer = 0;
  if (written && written->scalar == 0x1B) {
    introducer = written->length;
  } else if (text[at] == '\\' && (text.compare(at, 4, "\\x1b") == 0 || text.compare(at, 4, "\\x1B") == 0 ||
                                  text.compare(at, 4, "\\033") == 0)) {
    introducer = 4;
  }
  if (introducer == 0) return 0;
  std::size_t next = at + introducer;
  if (next >= text.size() || text[next] != '[') return introducer;
  auto in = [&](char low, char high) { return next < text.size() && text[next] >= low && text[next] <= high; };
  ++next;
  while (in(0x30, 0x3F)) ++next;  // parameters
  while (in(0x20, 0x2F)) ++next;  // intermediates
  if (!in(0x40, 0x7E)) return introducer;
  return next + 1 - at;
}

enum class Kind { kOther, kHidden, kLineBreak, kBlank, kQuote };

struct Unit {
  Kind kind = Kind::kOther;
  std::size_t length = 0;
};

// Whether a unit may start with `c`: every other byte is a plain one.
bool may_start_unit(char c) {
  switch (c) {
    case '\\': case '%': case '&': case '>': case ' ': case '\t': case '\n': case '\r': case '\x1b': return true;
    default: return static_cast<unsigned char>(c) >= 0x80;
  }
}

Unit unit_at(std::string_view text, std::size_t at) {
  if (!may_start_unit(text[at])) return {};
  const auto written = written_at(text, at);
  if (const std::size_t escape = escape_sequence_length(text, at, written)) return {Kind::kHidden, escape};
  if (text[at] == '&' && text.compare(at, 4, "&gt;") == 0) return {Kind::kQuote, 4};
  if (!written) return {};
  const char32_t c = written->scalar;
  if (is_invisible(c) || is_bidi_control(c)) return {Kind::kHidden, written->length};
  // A line break, blank or quote mark written longer than any encoder
  // writes one ("&#0000000010;") is left as text.
  if (written->length >= kRing) return {};
  if (is_line_break(c)) return {Kind::kLineBreak, written->length};
  if (c == U' ' || c == U'\t') return {Kind::kBlank, written->length};
  if (c == U'>') return {Kind::kQuote, written->length};
  return {};
}

std::size_t length_of(std::string_view text, std::size_t at, Kind kind) {
  if (at >= text.size()) return 0;
  const Unit unit = unit_at(text, at);
  return unit.kind == kind ? unit.length : 0;
}

}  // namespace

std::size_t line_break_length(std::string_view text, std::size_t at) { return length_of(text, at, Kind::kLineBreak); }
std::size_t blank_length(std::string_view text, std::size_t at) { return length_of(text, at, Kind::kBlank); }
std::size_t hidden_length(std::string_view text, std::size_t at) { return length_of(text, at, Kind::kHidden); }

bool after_written_split(std::string_view text, std::size_t at) {
  constexpr std::size_t kLongestWritten = 16;
  // Each such form starts with one of these bytes (or one of a UTF-8
  // sequence).
  const std::size_t from = at - std::min(at, kLongestWritten);
  const bool may = std::ranges::any_of(text.substr(from, at - from), [](char c) {
    return c == '\\' || c == '%' || c == '&' || c == '\x1b' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!may) return false;
  for (std::size_t length = 2; length <= kLongestWritten && length <= at; ++length) {
    const Unit unit = unit_at(text, at - length);
    if (unit.length == length && unit.kind != Kind::kOther && unit.kind != Kind::kQuote) return true;
  }
  return false;
}

Splits::Splits(std::string_view text)
    : text_(text), length_(std::make_unique_for_overwrite<std::uint32_t[]>(text.size() + 1)) {
  constexpr std::size_t kNone = std::string_view::npos;
  const std::size_t size = text.size();
  // From each place: where the split ends when blanks and then a line
  // break start there (else kNone); and where it ends when the run after a
  // line break goes on there (blanks, more breaks, quote marks). Only the
  // places a short unit ahead are read, so a ring of them is kept.
  std::array<std::size_t, kRing> broken{};
  std::array<std::size_t, kRing> after_break{};
  auto slot = [](std::size_t at) { return at % kRing; };
  broken[slot(size)] = kNone;
  after_break[slot(size)] = size;
  length_[size] = 0;
  for (std::size_t at = size; at-- > 0;) {
    const Unit unit = unit_at(text, at);
    const std::size_t next = at + unit.length;
    std::size_t broken_here = kNone;
    if (unit.kind == Kind::kBlank) broken_here = broken[slot(next)];
    if (unit.kind == Kind::kLineBreak) broken_here = after_break[slot(next)];
    std::size_t end = at;
    if (unit.kind == Kind::kHidden) {
      end = end_of(next);
    } else if (broken_here != kNone) {
      end = broken_here;
    }
    length_[at] = static_cast<std::uint32_t>(std::min<std::size_t>(end - at, kLongestSplit));
    const bool goes_on = unit.kind == Kind::kLineBreak || unit.kind == Kind::kBlank || unit.kind == Kind::kQuote;
    after_break[slot(at)] = goes_on ? after_break[slot(next)] : end_of(at);
    broken[slot(at)] = broken_here;
  }
}

std::size_t Splits::end_of(std::size_t at) const { return at + length_[at]; }

std::optional<std::size_t> Splits::after(std::size_t at) const {
  if (at >= text_.size() || length_[at] == 0) return std::nullopt;
  return end_of(at);
}

bool Splits::hidden_only(std::size_t at) const {
  const auto end = after(at);
  if (!end) return false;
  std::size_t next = at;
  while (next < *end) {
    const std::size_t length = hidden_length(text_, next);
    if (length == 0) return false;
    next += length;
  }
  return true;
}

bool Splits::open_to_end(std::size_t at) const {
  std::size_t next = at;
  while (next < text_.size()) {
    if (auto split = after(next)) {
      next = *split;
    } else if (const std::size_t blank = blank_length(text_, next)) {
      next += blank;
    } else {
      break;
    }
  }
  const std::size_t left = text_.size() - std::min(next, text_.size());
  if (left == 0) return true;
  const char c = text_[next];
  return left < kLongestForm && (c == '%' || c == '\\' || c == '&');
}

}  // namespace quillora::base
