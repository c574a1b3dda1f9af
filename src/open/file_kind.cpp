/*
 * Sorts paths into kinds by the extension after the last dot of the file name, without reading the
 * file. The table in the header decides what can be opened; the kind found there also picks the
 * noun used in messages.
 */
#include "open/file_kind.h"

#include <algorithm>

#include "base/text.h"

namespace quillora::open {
OpenFileKind classify_open_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  // A dot in first place starts a hidden name, not an extension: ".vexa" is Unsupported, while
  // "talk.v2.md" is looked up as "md".
  if (dot == std::string::npos || dot == 0) return OpenFileKind::Unsupported;
  std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension.empty() || !base::is_valid_utf8(extension)) return OpenFileKind::Unsupported;
  for (const auto& [known, kind] : kOpenableExtensions) {
    if (base::equal_ignoring_ascii_case(extension, known)) return kind;
  }
  return OpenFileKind::Unsupported;
}

bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string name = path.filename().native();
  std::size_t dot = name.rfind('.');
  // The same dot rule as in classify_open_path, so both agree on what counts as an extension.
  if (dot == std::string::npos || dot == 0) return false;
  return base::equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), extension);
}

std::string_view noun(OpenFileKind kind) {
  switch (kind) {
    case OpenFileKind::Document:
    case OpenFileKind::Package: return "Vexa document";
    case OpenFileKind::Markdown: return "Markdown file";
    case OpenFileKind::Beamer: return "LaTeX Beamer file";
    case OpenFileKind::HtmlSlides: return "HTML slides";
    case OpenFileKind::Presentation: return "presentation";
    case OpenFileKind::Pdf: return "PDF";
    case OpenFileKind::Unsupported: break;
  }
  return "file";
}

}  // namespace quillora::open
