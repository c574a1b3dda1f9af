#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillora::config {

// The content type of an embedded-interface response. The requested path's
// extension decides for the text types; any other path is decided by the
// file's leading bytes, and when those tell nothing (or only that it is
// text) by the extension after all, "text/html" in the end.
std::string_view content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body);

// The type that leading bytes identify (images, fonts, WebAssembly, archives,
// media, PDF), or nothing for text and unknown bytes.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes);

}  // namespace quillora::config
