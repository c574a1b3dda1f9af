/*
 * Scans forward from a possible token start, counting dots and decoding the opening bytes of the
 * first two parts, then decides from those counts where the token ends. The range that a failed
 * scan leaves behind is shared by later calls, so one Finder serves one text, asked from front to
 * back.
 */
#include "chatgpt/web_token.h"

#include <cstdint>

#include "base/base64url.h"

namespace quillora::chatgpt::web_token {

namespace {

enum class Verdict { kOpen, kYes, kNo };

// Reads a part's base64url characters as the opening of a JSON object: "{",
// any JSON white space, then a quote (a member's name) or "}".
class JsonObjectStart {
 public:
  // Each character adds six bits, so at most one byte completes per call. "eyJ" gives 30, 50, 9:
  // the second character completes 0x7B "{", the third 0x22, a quote, hence kYes. A verdict once
  // reached stays.
  Verdict read(char c) {
    if (verdict_ != Verdict::kOpen) return verdict_;
    bits_ = (bits_ << 6) | static_cast<std::uint32_t>(base::base64url_value(c));
    count_ += 6;
    if (count_ >= 8) {
      count_ -= 8;
      judge((bits_ >> count_) & 0xFF);
      bits_ &= (1u << count_) - 1;
    }
    return verdict_;
  }

  [[nodiscard]] Verdict verdict() const { return verdict_; }

 private:
  void judge(std::uint32_t byte) {
    if (!opened_) {
      opened_ = true;
      if (byte != '{') verdict_ = Verdict::kNo;
    } else if (byte != ' ' && byte != '\t' && byte != '\n' && byte != '\r') {
      verdict_ = byte == '"' || byte == '}' ? Verdict::kYes : Verdict::kNo;
    }
  }

  std::uint32_t bits_ = 0;
  int count_ = 0;
  bool opened_ = false;
  Verdict verdict_ = Verdict::kOpen;
};

bool is_ascii_alphanumeric(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

bool is_token_character(char c) { return is_ascii_alphanumeric(c) || c == '-' || c == '_'; }

Finder::Finder(std::string_view text, const base::Splits& splits, base::TextEnd end)
    : text_(text), splits_(splits), end_(end) {}

std::nullopt_t Finder::crossed(std::size_t from, std::size_t to) {
  crossed_from_ = from;
  crossed_to_ = to;
  return std::nullopt;
}

std::optional<std::size_t> Finder::end_at(std::size_t at) {
  // The top six bits of "{" are 30, which base64url writes as "e".
  if ((at >= crossed_from_ && at < crossed_to_) || at >= text_.size() || text_[at] != 'e') return std::nullopt;
  if (at > 0 && is_token_character(text_[at - 1]) && !base::after_written_split(text_, at)) return std::nullopt;
  JsonObjectStart header;
  JsonObjectStart payload;
  std::size_t next = at;
  std::size_t segment = 0;
  int dots = 0;
  while (next < text_.size()) {
    const char c = text_[next];
    if (c == '.') {
      ++dots;
      segment = 0;
      ++next;
      continue;
    }
    if (is_token_character(c)) {
      // "eye" stops at its third character: the second byte is 0x27, neither white space, quote
      // nor "}".
      if (dots == 0 && header.read(c) == Verdict::kNo) return std::nullopt;
      if (dots == 1) payload.read(c);
      ++segment;
      ++next;
      continue;
    }
    const auto split = splits_.after(next);
    if (!split || *split >= text_.size() || (text_[*split] != '.' && !is_token_character(text_[*split]))) break;
    // Once a third part has characters, a line break ends the token, or the next line's word would
    // join it.
    if (dots >= 2 && segment > 0 && !splits_.hidden_only(next)) break;
    next = *split;
  }
  // Comes before the header check, since a cut header may still be undecided.
  if (end_ == base::TextEnd::kCut && splits_.open_to_end(next)) return text_.size();
  if (header.verdict() != Verdict::kYes) return std::nullopt;
  if (dots < 2) return crossed(at, next);
  if (segment > 0) return next;
  // A full stop after a token is the sentence's; a token of two parts and a
  // dot is an unsigned one only when its payload is JSON too.
  if (dots > 2) return next - 1;
  // "eyJh.html." fails here, as "ht" does not decode to "{".
  if (payload.verdict() != Verdict::kYes) return crossed(at, next);
  return next;
}

}  // namespace quillora::chatgpt::web_token
