#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Which window shows a document, and (with the document commands) where a
// deck's theme lives.
namespace quillora::open::theme {

using WindowDocument = std::pair<std::string, std::filesystem::path>;

// The first pair, in the order given, whose document equals `path` by
// components.
std::optional<WindowDocument> window_showing(const std::vector<WindowDocument>& sessions,
                                             const std::filesystem::path& path);

inline constexpr std::size_t kMaxReferenceBytes = 1'024;
inline constexpr std::string_view kThemeFileName = "theme.vexa";

// The theme file a deck's reference names: the canonical path of a regular
// file "theme.vexa" inside the deck's folder (or a folder below it), or the
// sentence that says why the reference is refused.
std::expected<std::filesystem::path, std::string> theme_target(const std::optional<std::filesystem::path>& document,
                                                               std::string_view reference);

}  // namespace quillora::open::theme
