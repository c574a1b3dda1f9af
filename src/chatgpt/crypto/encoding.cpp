#include "chatgpt/crypto/encoding.h"

#include <algorithm>

#include "base/percent_encoding.h"
#include "base/text.h"

namespace quillora::chatgpt::crypto {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string url_encode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out += c;
    } else {
      out += '%';
      out += kDigits[byte >> 4];
      out += kDigits[byte & 0x0F];
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  // A "+" in the input is never part of a "%XX" escape, so turning every
  // one into a space first leaves escapes (and an escaped "+") intact.
  std::string spaced(text);
  std::ranges::replace(spaced, '+', ' ');
  return base::decode_lossy(base::percent_decode(spaced));
}

}  // namespace quillora::chatgpt::crypto
