#pragma once

#include <array>
#include <filesystem>
#include <string_view>
#include <utility>

namespace quillora::open {

// How a file is opened, decided by its extension.
enum class OpenFileKind { Document, Package, Markdown, Beamer, HtmlSlides, Presentation, Pdf, Unsupported };

// The openable extensions, in the order the Open dialog lists them.
inline constexpr std::array<std::pair<std::string_view, OpenFileKind>, 11> kOpenableExtensions = {{
    {"vexa", OpenFileKind::Document},
    {"quillor", OpenFileKind::Package},
    {"md", OpenFileKind::Markdown},
    {"markdown", OpenFileKind::Markdown},
    {"qmd", OpenFileKind::Markdown},
    {"tex", OpenFileKind::Beamer},
    {"html", OpenFileKind::HtmlSlides},
    {"htm", OpenFileKind::HtmlSlides},
    {"pptx", OpenFileKind::Presentation},
    {"odp", OpenFileKind::Presentation},
    {"pdf", OpenFileKind::Pdf},
}};

OpenFileKind classify_open_path(const std::filesystem::path& path);

// True when the path's extension is `extension` (no dot), ASCII case
// ignored.
bool has_extension(const std::filesystem::path& path, std::string_view extension);

// The noun that names the kind in messages: "Vexa document", "PDF", …
std::string_view noun(OpenFileKind kind);

// Decks and packages open directly and are accepted by any window's drop.
inline bool opens_directly(OpenFileKind kind) { return kind == OpenFileKind::Document || kind == OpenFileKind::Package; }

}  // namespace quillora::open
