#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The recent-documents list: absolute paths, newest first, at most ten, no
// two equal by components. It lives in memory (behind the caller's lock) and
// in "recent.json"; these functions never lock anything themselves.
namespace quillora::recent {

inline constexpr std::size_t kMaxEntries = 10;
// What a failed save of the list is reported as, before its reason.
inline constexpr std::string_view kNotSaved = "Could not save the recent documents list";

using RecentList = std::vector<std::filesystem::path>;

// The list in `file`; an unreadable or malformed file gives an empty list.
RecentList load(const std::filesystem::path& file);

// Puts `path` at the front, once, and keeps the first ten.
void push(RecentList& list, const std::filesystem::path& path);

// Removes every entry equal to `path`.
void forget(RecentList& list, const std::filesystem::path& path);

// Writes the list through "recent.json.next" and a rename. Error:
// "{path}: {reason}".
std::expected<void, std::string> save(const std::filesystem::path& file, const RecentList& list);

// The list as written to the file: a JSON array of strings, two-space
// indent, no final line break, "[]" when empty.
std::string serialise(const RecentList& list);

// The Open Recent menu text: "talk.vexa — Decks", or the file name alone
// directly under "/".
std::string label(const std::filesystem::path& path);

// The folder shown for an entry: "~", "~/rest" under home, else the folder.
std::string shown_place(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& home);

// A path as text for the page and the file: invalid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

}  // namespace quillora::recent
