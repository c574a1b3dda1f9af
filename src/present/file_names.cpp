/*
 * Cleans a suggested name into one a save dialog can offer. The order of steps matters: trimming
 * first exposes leading dots, and removing the extension can expose spaces that need a second
 * trim.
 */
#include "present/file_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.h"

namespace quillora::present {
std::string offered_file_name(std::string_view suggested, std::string_view extension, std::string_view fallback) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  const std::string text = base::decode_lossy(suggested);
  std::string kept;
  // Walks whole code points, so a multi-byte character is kept or dropped as one.
  for (std::size_t at = 0; at < text.size();) {
    base::Utf8Step step = base::decode_utf8_step(text, at);
    if (!base::is_control(step.scalar) && step.scalar != U':') kept.append(text, at, step.length);
    at += step.length;
  }
  std::string_view name = base::trim(kept);
  while (name.starts_with('.')) name.remove_prefix(1);
  // " ..My: Talk.PDF" has become "My Talk.PDF" by now and ends as "My Talk.pdf". Mixed case
  // matches neither form, so "Talk.Pdf" becomes "Talk.Pdf.pdf".
  if (name.ends_with(extension) || name.ends_with(base::ascii_upper(extension))) name.remove_suffix(extension.size());
  name = base::trim(name);
  return fmt::format("{}{}", name.empty() ? fallback : name, extension);
}

std::string pdf_file_name(std::string_view suggested) { return offered_file_name(suggested, ".pdf", "deck"); }

}  // namespace quillora::present
