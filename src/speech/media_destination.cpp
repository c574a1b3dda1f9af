#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "speech/media.h"

namespace quillora::speech::media {

// Publishing creates a staging file beside the destination and renames it
// over the destination, so what must hold is that the folder exists and
// this process may create entries in it. access() answers that without
// writing anything there, including for a read-only mount (EROFS).
bool destination_writable(const fs::path& destination) {
  const fs::path folder = destination.parent_path();
  if (folder.empty()) return false;
  struct stat info{};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return false;
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  // A folder in the destination's place can never be replaced by the file.
  struct stat target{};
  return ::lstat(destination.c_str(), &target) != 0 || !S_ISDIR(target.st_mode);
}

}  // namespace quillora::speech::media
