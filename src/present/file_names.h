#pragma once

#include <string>
#include <string_view>

namespace quillora::present {

// The file name a save dialog offers for a name the page suggests: its last
// path component (after "/" or "\") without control characters and colons,
// trimmed, without leading dots and without `extension` in lower or upper
// case at its end, trimmed again, then with `extension` added; the
// fallback stem with the extension when nothing is left. Invalid UTF-8
// becomes U+FFFD.
std::string offered_file_name(std::string_view suggested, std::string_view extension, std::string_view fallback);

// "deck.pdf" when nothing is left.
std::string pdf_file_name(std::string_view suggested);

}  // namespace quillora::present
