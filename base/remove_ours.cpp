#include "base/remove_ours.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/files.h"
#include "base/staging.h"
#include "base/unique_fd.h"

namespace quillora::base {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEntry = "entry";

// Gives what was moved aside its name again without replacing what may
// have come there meanwhile. False when it stays aside.
bool put_back(int aside, int folder, const char* name) {
  if (::renameat2(aside, kEntry, folder, name, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
  // A file system that cannot refuse to replace (exFAT through FUSE) has no
  // owners to keep apart either: whoever may write there may remove
  // anything. The name is taken back only while it is free.
  struct stat there {};
  if (::fstatat(folder, name, &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return false;
  return ::renameat(aside, kEntry, folder, name) == 0;
}

}  // namespace

bool names_file(const fs::path& path, FileId file) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && file_id(st) == file;
}

bool remove_if_ours(const fs::path& path, FileId ours) {
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const std::string name = path.filename().string();
  UniqueFd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return false;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || file_id(st) != ours) return false;

  auto aside_name = beside_staging_name("." + name + ".removing");
  if (!aside_name || ::mkdirat(dir.get(), aside_name->c_str(), 0700) != 0) return false;
  UniqueFd aside(::openat(dir.get(), aside_name->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat made {};
  // A folder another user put in its place would let them change what is
  // moved into it: only one of ours is used.
  if (!aside || ::fstat(aside.get(), &made) != 0 || made.st_uid != ::geteuid()) return false;

  bool removed = false;
  bool empty = true;
  if (::renameat(dir.get(), name.c_str(), aside.get(), kEntry) == 0) {
    struct stat moved {};
    if (::fstatat(aside.get(), kEntry, &moved, AT_SYMLINK_NOFOLLOW) == 0 && file_id(moved) == ours) {
      removed = ::unlinkat(aside.get(), kEntry, 0) == 0;
    }
    // Not ours, or a file system that would not remove it (exFAT through
    // FUSE refuses while it is open): it goes back where it was found.
    if (!removed) empty = put_back(aside.get(), dir.get(), name.c_str());
  }
  // Only an empty folder goes, and only the one made here.
  struct stat still {};
  if (empty && ::fstatat(dir.get(), aside_name->c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
      file_id(still) == file_id(made)) {
    (void)::unlinkat(dir.get(), aside_name->c_str(), AT_REMOVEDIR);
  }
  return removed;
}

}  // namespace quillora::base
