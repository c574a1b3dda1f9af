#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/remove_ours.h"
#include "base/unique_fd.h"
#include "kept_copies/names.h"

// The files of a kept copy: the deck read once, never through a link, and
// the copy written beside it under a name nothing occupies yet.
namespace quillora::kept_copies {

// The deck as its name holds it now, opened once: what is read of it and
// the mode it has come from this one descriptor.
class OpenDeck {
 public:
  // Opens `deck` without following a link and checks, on the descriptor,
  // that it is a regular file of this user's. Error: why not, as the end
  // of a sentence ("it is a link", "it belongs to another user", the
  // system's reason).
  static std::expected<OpenDeck, std::string> open(const std::filesystem::path& deck);

  mode_t mode() const { return stat_.st_mode & 0777; }
  off_t size() const { return stat_.st_size; }
  base::FileId id() const { return base::file_id(stat_); }
  // Every byte, from the start. Error: the system's reason.
  std::expected<std::string, std::string> read() const;

 private:
  OpenDeck(base::UniqueFd fd, struct stat st) : fd_(std::move(fd)), stat_(st) {}

  base::UniqueFd fd_;
  struct stat stat_ {};
};

// True when `file` (followed through links, whoever owns it) is a regular
// file holding exactly `bytes`: only bytes are compared, nothing of it is
// copied.
[[nodiscard]] bool holds_exactly(const std::filesystem::path& file, std::string_view bytes);

// True when the entry `copy` itself (not a link) is the regular file `id`
// and holds exactly `bytes`.
[[nodiscard]] bool copy_holds(const std::filesystem::path& copy, base::FileId id, std::string_view bytes);

// True when the entry `copy` itself (not a link) is the file `id`, and
// holds exactly what the regular file `deck` (followed through links)
// holds.
[[nodiscard]] bool copy_matches_deck(const std::filesystem::path& copy, base::FileId id,
                                     const std::filesystem::path& deck);

// How a copy gets its name and is flushed: the system's calls, or a test's
// file system that refuses links (exFAT and FAT do), refuses to rename
// without replacing (exFAT through FUSE does), cannot flush, or has
// another user change the folder while a copy is made.
struct NamingCalls {
  std::function<int(const char* from, const char* to)> link = [](const char* from, const char* to) {
    return ::link(from, to);
  };
  std::function<int(const char* from, const char* to)> rename_no_replace = [](const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  };
  // Only ever over a name this process has just claimed for the copy.
  std::function<int(const char* from, const char* to)> rename_over_claim = [](const char* from, const char* to) {
    return ::rename(from, to);
  };
  // The copy's bytes, flushed before it has a name. Error: the errno.
  std::function<std::expected<void, int>(int fd)> sync_file;
  std::function<std::expected<void, int>(const std::filesystem::path& folder)> sync_folder;
};

struct Written {
  std::filesystem::path path;
  base::FileId id;
  // The errno of a folder flush that failed: the copy is there, only a
  // power loss might still take its name.
  std::optional<int> folder_not_flushed;
};

// Why no copy was written.
struct NotWritten {
  int code = 0;            // the system's errno (EEXIST: every name taken)
  bool name_lost = false;  // once named, the copy's name led to another file
};

// Writes `bytes` as a new file with `mode` beside `deck`, under the first
// of the names `copy_path(deck, kind, 1…100)` that nothing occupies yet,
// never replacing a file and never through a link. The copy is written and
// flushed under an unpredictable hidden name first, so its name only ever
// leads to the whole copy: it gets the name by `link()`, else (where links
// are refused) by a rename that may not replace, else (where that is
// refused too) by a rename over an empty file claimed at the name with
// O_EXCL just before (a crash in that moment leaves the empty claim, never
// part of the bytes). The name is then checked to lead to the file
// written. The folder is flushed last. Nothing but the copy is left;
// nothing is removed by name unless it is the file written.
std::expected<Written, NotWritten> write_beside(const std::filesystem::path& deck, CopyKind kind,
                                                std::string_view bytes, mode_t mode, const NamingCalls& calls = {});

}  // namespace quillora::kept_copies
