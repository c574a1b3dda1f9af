#pragma once

// A temporary folder for one test, with its own HOME below it. Everything a
// test writes goes in here; the folder is removed when the value goes away.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "base/files.h"

namespace quillora::test {

class TempHome {
 public:
  // Creates "<tmp>/quillora-test-XXXXXX" and "home" inside it. Throws
  // std::runtime_error when the system refuses (the test then fails).
  TempHome();

  // The temporary folder itself.
  const std::filesystem::path& root() const { return dir_.path(); }
  // root()/"home", to pass wherever the code expects $HOME.
  std::filesystem::path home() const { return root() / "home"; }

  // A small environment for code under test: HOME = home(), PATH = the
  // given folders (stand-ins first) followed by /usr/bin:/bin, LANG = C.
  // Nothing of the test process's own environment leaks in.
  base::Environment environment(const std::vector<std::filesystem::path>& path_first = {}) const;

  // `relative` below root(); an absolute path is taken as it is but must
  // lie inside root().
  std::filesystem::path path(const std::filesystem::path& relative) const;

  // Writes `content` to path(relative) with `mode` (exactly, whatever the
  // umask), creating missing folders; returns the full path.
  std::filesystem::path write_file(const std::filesystem::path& relative, std::string_view content,
                                   mode_t mode = 0644) const;

  // Creates path(relative) and missing parents; the last one gets `mode`.
  std::filesystem::path make_dir(const std::filesystem::path& relative, mode_t mode = 0755) const;

  // The whole content of path(relative); throws when it cannot be read.
  std::string read_file(const std::filesystem::path& relative) const;

  // Permission bits (mode & 07777) of path(relative), without following a
  // symbolic link; throws when it does not exist.
  mode_t mode_of(const std::filesystem::path& relative) const;

 private:
  base::TempDir dir_;
};

}  // namespace quillora::test
