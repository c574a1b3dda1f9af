/*
 * Reduces a suggested name to something a save dialog can offer: cut to the last component,
 * filtered character by character, then trimmed.
 */
#include "present/pdf_name.h"

#include <fmt/format.h>

#include "base/text.h"

namespace quillora::present {

std::string pdf_file_name(std::string_view suggested) {
  if (const auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    suggested = suggested.substr(slash + 1);
  }
  std::string kept;
  for (std::size_t at = 0; at < suggested.size();) {
    // Steps over whole scalars and copies their original bytes, so a multi-byte character is kept
    // or dropped as one.
    const auto step = base::decode_utf8_step(suggested, at);
    const char32_t c = step.scalar;
    if (!base::is_control(c) && c != U':') kept.append(suggested.substr(at, step.length));
    at += step.length;
  }
  std::string_view name = base::trim(kept);
  while (name.starts_with('.')) name.remove_prefix(1);
  if (name.size() >= 4 && (name.ends_with(".pdf") || name.ends_with(".PDF"))) {
    name.remove_suffix(4);
    // "talk .pdf" leaves "talk " here, and the second trim makes it "talk.pdf".
    name = base::trim(name);
  }
  if (name.empty()) return "deck.pdf";
  return fmt::format("{}.pdf", name);
}

}  // namespace quillora::present
