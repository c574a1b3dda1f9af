#pragma once

#include <filesystem>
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

}  // namespace quillora::open::theme
