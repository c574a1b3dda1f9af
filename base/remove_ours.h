#pragma once

// Removing a file of ours from a folder other users may write: by its name
// alone, whatever another user put at that name a moment before would go.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

namespace quillora::base {

// Which file a name leads to: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

[[nodiscard]] inline FileId file_id(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// True when the entry `path` itself (a link is not followed) is `file`.
[[nodiscard]] bool names_file(const std::filesystem::path& path, FileId file);

// Removes `path` only when it leads to `ours`. What is at the name is first
// moved into a private folder made beside it for this one removal (which
// no one else may change), looked at there, and removed, or put back
// under its name when it is not ours. Nothing is followed through a link.
// True when `ours` was removed; false when something else was at the name,
// or the system refused: what was there is then back under its name (or,
// should the name have been taken again meanwhile, left in the hidden
// folder).
bool remove_if_ours(const std::filesystem::path& path, FileId ours);

}  // namespace quillora::base
