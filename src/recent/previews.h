#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "recent/store.h"

// Preview snapshots of recent documents: what the page sent after it showed
// a document, so the start screen can draw the recent list without opening
// anything. One JSON file per listed document; every snapshot is bounded
// when stored and again when read, so an edited file never hands the page
// more than these bounds.
namespace quillora::recent::previews {

inline constexpr std::size_t kMaxTitleScalars = 200;
inline constexpr std::size_t kMaxSourceBytes = 32'768;
// The base64 length of 262,144 bytes.
inline constexpr std::size_t kMaxImageBytes = 349'528;
inline constexpr std::size_t kMinImageBytes = 11;
// The base64 form of the PNG file signature.
inline constexpr std::string_view kPngPrefix = "iVBORw0KGgo";
// The largest image text plus room for the rest of the record.
inline constexpr std::size_t kMaxFileBytes = kMaxImageBytes + 65'536;

struct Snapshot {
  std::string path{};
  std::optional<std::string> title{};
  std::optional<std::uint32_t> page_count{};
  std::optional<std::uint64_t> modified_ms{};
  std::optional<std::string> preview_source{};
  std::optional<std::string> preview_image{};

  // The snapshot within the bounds: title trimmed and cut, source and image
  // dropped when they break their rules.
  [[nodiscard]] Snapshot bounded() const;
  bool operator==(const Snapshot&) const = default;
};

// True when `image` may be handed to the page as a PNG in base64.
bool acceptable_image(std::string_view image);

// One compact JSON object, members in declaration order, absent ones left
// out.
std::string serialise(const Snapshot& snapshot);
// Members in any order, unknown ones ignored, null counts as absent; a
// missing "path", a repeated member or a number out of range is an error.
std::expected<Snapshot, std::string> parse(std::string_view text);

// "{fnv1a-64 of the path text as 16 hex digits}.json" in `folder`.
std::filesystem::path snapshot_file(const std::filesystem::path& folder, std::string_view path_text);

// Stores the bounded snapshot when its path is on `list`: false (and
// nothing touched) when it is not. Prunes the folder after a store.
std::expected<bool, std::string> store(const std::filesystem::path& folder, const RecentList& list,
                                       const Snapshot& snapshot);

// The snapshots of the listed paths, in list order; paths without a
// readable, valid, matching snapshot are left out.
using Loaded = std::vector<std::pair<std::filesystem::path, Snapshot>>;
Loaded load(const std::filesystem::path& folder, const RecentList& list);
// The snapshot loaded for exactly `path` (component comparison).
const Snapshot* find(const Loaded& loaded, const std::filesystem::path& path);

// Removes every file of `folder` that is not the snapshot of a listed path.
void prune(const std::filesystem::path& folder, const RecentList& list);
// Removes the snapshot of `path`; failures are ignored.
void forget(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace quillora::recent::previews
