#include "base/secrets.h"

#include <algorithm>
#include <vector>

#include "base/written.h"

namespace quillora::base {

namespace {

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
    if (hex_value(text, digits, 2) == byte) ends.push_back(digits + 2);
    if (text.compare(digits, 2, "25") != 0) return;
  }
}

// Adds to `ends` where an HTML character reference to `byte` ("&#95;",
// "&#x5F;", the ";" left out or not) that starts at `at` ends.
void reference_forms(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  const auto reference = character_reference(text, at);
  if (!reference || reference->value != byte) return;
  const std::size_t end = reference->digits_end;
  ends.push_back(end);
  if (end < text.size() && text[end] == ';') ends.push_back(end + 1);
}

// Adds to `ends` where each form of `byte` that starts at `at` ends: the
// byte itself, percent-encoded once or more, a JSON escape ("\/",
// "\u002F", "\U002F", "\U0000002F") or an HTML character reference.
void forms_of(std::string_view text, std::size_t at, unsigned char byte, std::vector<std::size_t>& ends) {
  if (at >= text.size()) return;
  const char first = text[at];
  if (static_cast<unsigned char>(first) == byte) ends.push_back(at + 1);
  if (first == '%') percent_forms(text, at, byte, ends);
  if (byte < 0x80 && first == '&') reference_forms(text, at, byte, ends);
  if (first != '\\' || at + 1 >= text.size()) return;
  if (const char escape = short_escape(byte); escape != 0 && text[at + 1] == escape) ends.push_back(at + 2);
  if (byte >= 0x80 || (text[at + 1] != 'u' && text[at + 1] != 'U')) return;
  if (hex_value(text, at + 2, 4) == byte) ends.push_back(at + 6);
  if (text[at + 1] == 'U' && hex_value(text, at + 2, 8) == byte) ends.push_back(at + 10);
}

// Finds the copies of one secret in one text; the text's splits are worked
// out the first time a walk gets past a secret's first byte.
class Copies {
 public:
  Copies(std::string_view text, std::string_view secret, TextEnd end) : text_(text), secret_(secret), end_(end) {}

  // Where the longest copy that starts at `at` ends, if one does. Every
  // place a copy may have reached is followed at once, as "%", "&" or "\"
  // may be the secret's own byte or the start of an escape.
  std::optional<std::size_t> end_of_copy_at(std::size_t at) {
    reached_.assign(1, at);
    for (std::size_t i = 0; i < secret_.size(); ++i) {
      next_.clear();
      const auto byte = static_cast<unsigned char>(secret_[i]);
      for (const std::size_t from : reached_) {
        forms_of(text_, from, byte, next_);
        if (i == 0) continue;
        if (end_ == TextEnd::kCut && splits().open_to_end(from)) return text_.size();
        if (auto split = splits().after(from)) forms_of(text_, *split, byte, next_);
      }
      if (next_.empty()) return std::nullopt;
      std::ranges::sort(next_);
      next_.erase(std::unique(next_.begin(), next_.end()), next_.end());
      reached_.swap(next_);
    }
    return reached_.back();
  }

 private:
  const Splits& splits() {
    if (!splits_) splits_.emplace(text_);
    return *splits_;
  }

  std::string_view text_;
  std::string_view secret_;
  TextEnd end_;
  std::optional<Splits> splits_;
  std::vector<std::size_t> reached_;
  std::vector<std::size_t> next_;
};

}  // namespace

std::optional<std::string> replace_secret(std::string_view text, std::string_view secret, TextEnd end) {
  if (secret.empty()) return std::nullopt;
  Copies copies(text, secret, end);
  std::string out;
  bool found = false;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const bool may_start = c == secret.front() || c == '%' || c == '\\' || c == '&';
    if (auto copy_end = may_start ? copies.end_of_copy_at(at) : std::nullopt) {
      out.append(text, copied, at - copied);
      out += kRedacted;
      found = true;
      at = copied = *copy_end;
    } else {
      ++at;
    }
  }
  if (!found) return std::nullopt;
  out.append(text, copied);
  return out;
}

}  // namespace quillora::base
