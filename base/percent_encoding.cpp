/*
 * Decodes in a single left-to-right pass, so decoded bytes are not decoded again: "%2541" gives
 * "%41".
 */
#include "base/percent_encoding.h"

#include "base/hex.h"

namespace quillora::base {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit_value(text[i + 1]);
      int low = hex_digit_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        // Together with the loop's own increment this steps past all three characters.
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace quillora::base
