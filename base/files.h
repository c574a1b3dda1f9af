#pragma once

// File helpers shared by every module that writes or reads files the user
// relies on: replacing a file in one step, private folders and files, and
// bounded reads that refuse files someone else could have planted.

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

namespace quillora::base {

// "{path}: {strerror(code)}", the shape of every error text in this file.
std::string path_error(const std::filesystem::path& path, int code);

// ---------------------------------------------------------------------------
// Atomic replacement

class StagingJournal;

struct AtomicWriteOptions {
  // File name (no folder part) of the temporary sibling, for files in our
  // own private folders. Empty: a fresh unpredictable name of the shape of
  // `kBesideUserFile` (base/staging.h) for `sibling_lead`.
  std::string sibling_name;
  // What the generated name begins with; empty: "." and the target's name.
  std::string sibling_lead;
  // For a fixed sibling name: remove whatever an interrupted earlier write
  // left there before creating it afresh (unlink never follows a link).
  // Off: an existing sibling makes the write fail with EEXIST.
  bool replace_existing_sibling = false;
  // Where the write's folder is noted while the sibling exists, so a start
  // after a crash sweeps that folder too. None: not noted.
  const StagingJournal* journal = nullptr;
  // Creation mode; the umask applies unless `exact_mode` is set.
  mode_t mode = 0666;
  // Set the mode to exactly `mode` after creating the sibling.
  bool exact_mode = false;
  // Flush the file's data before the rename.
  bool sync_file = true;
  // Flush the folder after the rename so the new name itself is durable.
  bool sync_folder = true;

  // 0600 whatever the umask, file flushed before the rename and the folder
  // after it: the settings of every private file.
  static AtomicWriteOptions private_file();
};

// Replaces `target` with `bytes` in one step: a reader sees either the old
// content or the whole new one. The sibling is created with
// O_CREAT|O_EXCL|O_NOFOLLOW (a planted file or symbolic link at its name is
// never written through) and is removed on every failure; the target is
// then left as it was. Error: "{target}: {strerror}".
//
// A target that is a symbolic link stays one: the file it leads to is
// replaced, through a sibling beside that file. A replaced file keeps its
// permission bits unless `exact_mode` asks for others. Without a sibling
// name, siblings of that shape in the folder whose writers are gone are
// removed first.
std::expected<void, std::string> write_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const AtomicWriteOptions& options = {});

// Flushes the folder `folder`, so that names made or changed in it survive
// a power loss. A file system that cannot flush a folder counts as done.
// Error: the errno.
std::expected<void, int> sync_folder(const std::filesystem::path& folder);

// Where a write to `target` lands: `target` itself, or the file at the end
// of its chain of symbolic links (which need not exist yet). Error:
// "{target}: {strerror}" (ELOOP for a chain that never ends).
std::expected<std::filesystem::path, std::string> resolve_write_target(const std::filesystem::path& target);

// ---------------------------------------------------------------------------
// Private folders and files

// Creates `path` with any missing parents (new folders get 0700) and makes
// sure it is a real folder (a symbolic link is refused) owned by the
// effective user with mode exactly 0700, repairing the mode of an existing
// one. Errors: "{path}: {strerror}" ("Not a directory" for a symbolic link
// or a file), or "{path}: not owned by the current user".
std::expected<void, std::string> create_private_dir(const std::filesystem::path& path);

enum class PrivateOpen {
  kCreateNew,  // fails when the file exists
  kTruncate,   // creates or empties
  kAppend,     // creates or appends
};

// Opens `path` for writing as a private file: never through a symbolic
// link, must be a regular file, mode set to exactly 0600 (an existing file
// with a wider mode is repaired). The descriptor is close-on-exec.
std::expected<UniqueFd, std::string> open_private_file(const std::filesystem::path& path,
                                                       PrivateOpen how = PrivateOpen::kCreateNew);

// ::open, tried again while a signal interrupts it. The raw descriptor, or
// -1 with errno set.
int open_retrying(const char* path, int flags, mode_t mode = 0);

// Writes all of `bytes` to `fd`, retrying short writes and EINTR. Returns
// the errno of the failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// ---------------------------------------------------------------------------
// Reads

struct ReadError {
  enum class Kind {
    kIo,          // the system refused; `code` is the errno
    kNotRegular,  // opened, but not a regular file
    kNotPrivate,  // regular, but not owned by us or with a forbidden mode bit
    kTooLarge,    // more bytes than the cap
  };
  Kind kind = Kind::kIo;
  int code = 0;         // errno for kIo, else 0
  std::string message;  // "{path}: {reason}"

  bool not_found() const { return kind == Kind::kIo && code == ENOENT; }
};

struct ReadOptions {
  // At most this many bytes are accepted; the read asks for one more to
  // tell "exactly the cap" from "too large". None: the whole file.
  std::optional<std::size_t> max_bytes;
  // False: a symbolic link at the last component is refused (ELOOP).
  bool follow_symlinks = true;
  // Refuse anything that is not a regular file. The open does not block,
  // so a named pipe cannot stall the caller.
  bool regular_only = false;
  // Also require the effective user as owner and none of
  // `forbidden_mode_bits` set. Implies `regular_only`.
  bool private_only = false;
  mode_t forbidden_mode_bits = 0022;
};

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, const ReadOptions& options = {});

// A private file read back: regular, owned by the effective user, none of
// `forbidden_mode_bits` set, not through a symbolic link, at most
// `max_bytes` long.
std::expected<std::string, ReadError> read_private_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                        mode_t forbidden_mode_bits = 0022);

// ---------------------------------------------------------------------------
// Paths

// Components of `path` as the comparison sees them: "/" for the root,
// doubled and trailing separators and every "." except a leading one
// dropped, ".." kept (a "/a/../b" may differ from "/b" through links).
std::vector<std::string> path_components(std::string_view path);

// True when both paths have the same components.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// ---------------------------------------------------------------------------
// Scratch folders

// A folder removed with everything in it when the value is destroyed
// (errors of the removal are ignored). Move-only.
class TempDir {
 public:
  // A new folder "{prefix}XXXXXX" (random suffix) in `parent`, or in the
  // system's temporary folder, mode 0700.
  static std::expected<TempDir, std::string> create(std::string_view prefix,
                                                    const std::optional<std::filesystem::path>& parent = std::nullopt);
  // Exactly `path` (its parent must exist, it must not), mode 0700.
  static std::expected<TempDir, std::string> create_at(const std::filesystem::path& path);
  // Takes over an existing folder.
  static TempDir adopt(std::filesystem::path path) { return TempDir(std::move(path)); }

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

  // Stops owning the folder: it stays on disk.
  std::filesystem::path release();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void remove() noexcept;

  std::filesystem::path path_;
};

}  // namespace quillora::base
