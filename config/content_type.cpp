/*
 * Chooses a content type in three steps, of which the first to answer wins: the extension table
 * for text formats, the leading bytes of the body, and a second extension table. The bytes are
 * compared with fixed signatures in table order and then checked as a RIFF container. All results
 * are views of string literals, so they stay valid after the call.
 */
#include "config/content_type.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace quillora::config {

namespace {

struct ByExtension {
  std::string_view extension;
  std::string_view type;
};

// Decided by the extension alone, before the bytes are looked at.
constexpr std::array kTextTypes{
    ByExtension{"css", "text/css"},
    ByExtension{"less", "text/css"},
    ByExtension{"sass", "text/css"},
    ByExtension{"styl", "text/css"},
    ByExtension{"csv", "text/csv"},
    ByExtension{"html", "text/html"},
    ByExtension{"js", "text/javascript"},
    ByExtension{"mjs", "text/javascript"},
    ByExtension{"json", "application/json"},
    ByExtension{"jsonld", "application/ld+json"},
    ByExtension{"svg", "image/svg+xml"},
    ByExtension{"txt", "text/plain"},
};

// Used only when the bytes tell nothing.
constexpr std::array kFallbackTypes{
    ByExtension{"bin", "application/octet-stream"},
    ByExtension{"ico", "image/vnd.microsoft.icon"},
    ByExtension{"mp4", "video/mp4"},
    ByExtension{"rtf", "application/rtf"},
};

// `magic` must stand exactly `offset` bytes into the file for the entry to match.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// The first match wins, so "ftypM4A" has to precede the shorter "ftyp", which would otherwise
// claim those files as video. The `sv` suffix keeps the length of literals that contain zero
// bytes; without it "\x00\x00\x01\x00" would become an empty view and match every body. The
// WebAssembly literal is split because "a" would otherwise be read as another hex digit.
constexpr std::array kSignatures{
    Signature{0, "\x89PNG\r\n\x1a\n"sv, "image/png"},
    Signature{0, "\xff\xd8\xff"sv, "image/jpeg"},
    Signature{0, "GIF87a"sv, "image/gif"},
    Signature{0, "GIF89a"sv, "image/gif"},
    Signature{0, "\x00\x00\x01\x00"sv, "image/vnd.microsoft.icon"},
    Signature{0, "\x00" "asm"sv, "application/wasm"},
    Signature{0, "wOF2"sv, "font/woff2"},
    Signature{0, "wOFF"sv, "font/woff"},
    Signature{0, "\x00\x01\x00\x00\x00"sv, "font/ttf"},
    Signature{0, "OTTO"sv, "font/otf"},
    Signature{0, "\x1f\x8b"sv, "application/gzip"},
    Signature{0, "PK\x03\x04"sv, "application/zip"},
    Signature{0, "%PDF-"sv, "application/pdf"},
    Signature{0, "OggS"sv, "audio/ogg"},
    Signature{0, "fLaC"sv, "audio/x-flac"},
    Signature{0, "ID3"sv, "audio/mpeg"},
    Signature{0, "\x1a\x45\xdf\xa3"sv, "video/webm"},
    Signature{4, "ftypM4A"sv, "audio/m4a"},
    Signature{4, "ftyp"sv, "video/mp4"},
};

// The length test comes first so that `memcmp` never reads past a short body: "ftypM4A" at offset
// 4 needs at least 11 bytes.
bool has_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && std::memcmp(bytes.data() + offset, magic.data(), magic.size()) == 0;
}

// "RIFF" containers say what they hold at offset 8.
std::optional<std::string_view> sniff_riff(std::span<const std::uint8_t> bytes) {
  if (!has_at(bytes, 0, "RIFF")) {
    return std::nullopt;
  }
  if (has_at(bytes, 8, "WEBP")) {
    return "image/webp";
  }
  if (has_at(bytes, 8, "WAVE")) {
    return "audio/x-wav";
  }
  if (has_at(bytes, 8, "AVI ")) {
    return "video/x-msvideo";
  }
  return std::nullopt;
}

// Takes what follows the last dot, so "/fonts/Text.WOFF2" gives "woff2". A path without a dot
// gives an empty string, which matches no table entry.
std::string lower_extension(std::string_view path) {
  const auto dot = path.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    extension = path.substr(dot + 1);
    // Folds ASCII letters only, so the result does not depend on the locale.
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  }
  return extension;
}

template <std::size_t N>
std::optional<std::string_view> find_type(const std::array<ByExtension, N>& table, std::string_view extension) {
  const auto it = std::ranges::find(table, extension, &ByExtension::extension);
  if (it == table.end()) {
    return std::nullopt;
  }
  return it->type;
}

}  // namespace

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> bytes) {
  for (const auto& signature : kSignatures) {
    if (has_at(bytes, signature.offset, signature.magic)) {
      return signature.type;
    }
  }
  // RIFF needs two comparisons, at offsets 0 and 8, which a single table entry cannot express.
  return sniff_riff(bytes);
}

std::string_view content_type_for(std::string_view requested_path, std::span<const std::uint8_t> body) {
  const std::string extension = lower_extension(requested_path);
  if (auto type = find_type(kTextTypes, extension)) {
    return *type;
  }
  if (auto type = sniff_content_type(body)) {
    return *type;
  }
  // Reached only when the bytes gave no answer: an ".mp4" path whose body has "ftypM4A" at offset
  // 4 has already been answered as "audio/m4a".
  if (auto type = find_type(kFallbackTypes, extension)) {
    return *type;
  }
  return "text/html";
}

}  // namespace quillora::config
