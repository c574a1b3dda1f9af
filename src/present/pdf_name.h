#pragma once

#include <string>
#include <string_view>

namespace quillora::present {

// The file name the PDF save dialog offers for the page's suggestion: its
// last path component without control characters and colons, trimmed,
// without leading dots or a ".pdf"/".PDF" ending, then with ".pdf" added;
// "deck.pdf" when nothing is left.
std::string pdf_file_name(std::string_view suggested);

}  // namespace quillora::present
