#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "framework/core/app.h"
#include "recent/entries.h"

// The recent list as the page's start screen and Open Recent use it.
namespace quillora::commands_doc {

inline constexpr std::string_view kRecentNotAbsolute = "Recent path must be absolute";
inline constexpr std::string_view kRecentNotListed = "Path is not in the recent documents list";
inline constexpr std::string_view kRecentGone = "Document no longer exists";

// Removes `path` from the list, its file and its preview, then rebuilds the
// menu (always, also when nothing was listed). Writes and flushes files:
// never on the main thread. Error: "{recent::kNotSaved}: {reason}" (the list
// in memory has changed all the same).
std::expected<void, std::string> forget_recent_entry(const framework::AppHandle& app,
                                                     const std::filesystem::path& path);

// The listed documents with their previews, newest first; "~" places from
// `home`.
std::vector<recent::RecentEntry> list_recent(const framework::AppHandle& app,
                                             const std::optional<std::filesystem::path>& home);

struct NotedPreview {
  std::optional<std::string> title;
  std::optional<std::uint32_t> page_count;
  std::optional<std::string> preview_source;
  std::optional<std::string> preview_image;
};

// Stores the preview of the document window `label` shows: false when it
// has none, it is not listed, or the store failed.
bool note_recent(const framework::AppHandle& app, const std::string& label, NotedPreview preview);

// The checks before a recent document is opened, in order: absolute,
// listed, still a regular file (a gone one is forgotten, which saves the
// list: never on the main thread).
std::expected<std::filesystem::path, std::string> check_recent_path(const framework::AppHandle& app,
                                                                    const std::string& path);

// Milliseconds since 1970 of the file's modification time (links
// followed); none when unreadable or before 1970.
std::optional<std::uint64_t> modified_ms(const std::filesystem::path& path);

}  // namespace quillora::commands_doc
