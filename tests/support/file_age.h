#pragma once

// Small looks at a test's folder: what it holds, and making a file look
// left long ago, as the start-up sweeps judge leftovers by their age.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace quillora::test {

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// Makes `path` look last written long before any process now running began.
inline void age(const std::filesystem::path& path) {
  const timespec times[2] = {{946'684'800, 0}, {946'684'800, 0}};  // 2000-01-01
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

}  // namespace quillora::test
