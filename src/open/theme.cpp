/*
 * Finds which listed window shows a path, and which file a deck's theme reference leads to.
 * theme_target tests the reference twice: first as text, before the disk is touched, then as a
 * canonical path, because links can lead somewhere the text does not show. Every refusal comes
 * back as the error value.
 */
#include "open/theme.h"

#include <algorithm>

#include "base/files.h"
#include "base/text.h"
#include "open/file_kind.h"

namespace quillora::open::theme {

std::optional<WindowDocument> window_showing(const std::vector<WindowDocument>& sessions,
                                             const std::filesystem::path& path) {
  for (const auto& session : sessions) {
    if (base::same_path(session.second, path)) return session;
  }
  return std::nullopt;
}

}  // namespace quillora::open::theme

namespace quillora::open::theme {
namespace {

namespace fs = std::filesystem;

// The comparison is exact, so "Theme.vexa" is refused even where the file system ignores case.
bool is_theme_name(const fs::path& name) {
  return base::is_valid_utf8(name.native()) && name.native() == kThemeFileName;
}

// A relative path of plain names, without doubled, trailing or upward
// steps, that cannot leave the folder it is joined to.
bool plain_relative(std::string_view reference) {
  if (reference.empty() || reference.size() > kMaxReferenceBytes) return false;
  // A zero byte would end the name early in system calls, and a backslash separates folders on
  // some platforms but not on others.
  if (reference.find('\0') != std::string_view::npos || reference.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = reference.find('/', start);
    std::string_view piece = reference.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty piece stands for a leading, doubled or trailing slash: "a//theme.vexa" splits into
    // "a", "" and "theme.vexa" and fails at the second.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return !fs::path(reference).is_absolute();
}

}  // namespace

std::expected<fs::path, std::string> theme_target(const std::optional<fs::path>& document,
                                                  std::string_view reference) {
  auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  if (!document) return refuse("This window has no document open");
  if (!has_extension(*document, "vexa")) return refuse("Only a .vexa document opens its theme beside it");
  // Just one "./" is dropped: "./theme.vexa" passes, while "././theme.vexa" keeps a "." piece and
  // is refused.
  if (reference.size() >= 2 && reference.starts_with("./")) reference.remove_prefix(2);
  if (!plain_relative(reference)) return refuse("The theme reference is not a path inside the document's folder");
  const fs::path relative(reference);
  if (!is_theme_name(relative.filename())) return refuse("Only a theme.vexa opens as the document's theme");
  if (!document->has_parent_path()) return refuse("The document has no folder");

  std::error_code error;
  // The folder may itself be reached through a link, so it is resolved too; otherwise the prefix
  // comparison below could fail for a theme that does lie in it.
  const fs::path folder = fs::canonical(document->parent_path(), error);
  if (error) return refuse("The document's folder is gone");
  const fs::path target = fs::canonical(folder / relative, error);
  if (error) return refuse("The theme is not in the document's folder");

  auto folder_parts = base::path_components(folder.native());
  auto target_parts = base::path_components(target.native());
  // Comparing components rather than text keeps "/a/deck2/theme.vexa" from counting as inside
  // "/a/deck". The size test comes first because std::equal reads as many target parts as the
  // folder has.
  if (target_parts.size() <= folder_parts.size() ||
      !std::equal(folder_parts.begin(), folder_parts.end(), target_parts.begin())) {
    return refuse("The theme is outside the document's folder");
  }
  // Checked again on the resolved name: a link called theme.vexa that leads to notes.txt in the
  // same folder passes the first check and stops here.
  if (!is_theme_name(target.filename())) return refuse("Only a theme.vexa opens as the document's theme");
  fs::file_status status = fs::status(target, error);
  if (error) return std::unexpected(error.message());
  if (!fs::is_regular_file(status)) return refuse("The theme is not a file");
  return target;
}

}  // namespace quillora::open::theme
