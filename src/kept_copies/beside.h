#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
  // Every byte, from the start. Error: the system's reason.
  std::expected<std::string, std::string> read() const;

 private:
  OpenDeck(base::UniqueFd fd, struct stat st) : fd_(std::move(fd)), stat_(st) {}

  base::UniqueFd fd_;
  struct stat stat_ {};
};

// How a copy gets its name and how its folder is flushed: the system's
// calls, or a test's file system that refuses links (exFAT and FAT do) or
// cannot flush a folder.
struct NamingCalls {
  std::function<int(const char* from, const char* to)> link = [](const char* from, const char* to) {
    return ::link(from, to);
  };
  std::function<std::expected<void, int>(const std::filesystem::path& folder)> sync_folder;
};

struct Written {
  std::filesystem::path path;
  // The errno of a folder flush that failed: the copy is there, only a
  // power loss might still take its name.
  std::optional<int> folder_not_flushed;
};

// Writes `bytes` as a new file with `mode` beside `deck`, under the first
// of the names `copy_path(deck, kind, 1…100)` that nothing occupies yet,
// never replacing a file and never through a link. It is staged under an
// unpredictable hidden name, flushed and linked to its name in one step (a
// crash leaves the whole copy or none); where the file system refuses
// links, the name is created exclusively without following a link and
// written there. The folder is flushed last. Error: the errno (EEXIST:
// every name taken).
std::expected<Written, int> write_beside(const std::filesystem::path& deck, CopyKind kind, std::string_view bytes,
                                         mode_t mode, const NamingCalls& calls = {});

}  // namespace quillora::kept_copies
