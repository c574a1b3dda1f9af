#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

// The client names whose approval outlives a run, kept in
// "remembered.json" in the bridge folder.
namespace quillora::mcp::remembered {

inline constexpr std::size_t kMaxNames = 64;
inline constexpr std::size_t kMaxNameScalars = 128;
inline constexpr std::size_t kMaxFileBytes = 65536;
inline constexpr std::string_view kFileName = "remembered.json";

// Names in ascending byte order.
using Names = std::set<std::string, std::less<>>;

// Not blank, at most 128 scalar values, no control code point. White space
// around the name is allowed and kept.
bool valid_name(std::string_view name);

struct ReadFailure {
  // A missing folder or file: nothing to say about it.
  bool silent = false;
  std::string text;
};

// The names stored in `folder`, only from a file nobody else could have
// written; names that fail the check are dropped.
std::expected<Names, ReadFailure> read(const std::filesystem::path& folder);

// The file's text: two-space indentation, names sorted, no final line feed.
std::string text(const Names& names);

// Replaces the file with `names` through a staged sibling flushed to disk.
std::expected<void, std::string> save(const std::filesystem::path& folder, const Names& names);

// Removes the temporaries that saves killed in the middle left in `folder`.
void remove_leftovers(const std::filesystem::path& folder);

}  // namespace quillora::mcp::remembered
