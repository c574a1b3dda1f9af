#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace quillora::diagnostics::log {

// The JSON-lines file of the diagnostics log, rotated into numbered copies
// before a line would take it past its size limit. It keeps no file open:
// each append opens, writes and closes, so nothing needs flushing at exit.
//
// `append` uses only system calls on paths prepared by the constructor, so
// it is safe to call from a fatal-signal handler.
class RotatingLog {
 public:
  static constexpr std::uint64_t kMaxBytes = 2'097'152;
  static constexpr unsigned kKeep = 3;

  explicit RotatingLog(std::filesystem::path dir, std::uint64_t max_bytes = kMaxBytes, unsigned keep = kKeep);

  // Appends `line` and a line feed. A line that could never fit is dropped
  // without touching the disk (and counts as success). Folder mode 0700 and
  // file mode 0600 are restored on every append. A link at the folder's or
  // the file's place, or anything but a regular file at the file's, fails
  // the append at once (the line is dropped) and is left untouched.
  std::error_code append(std::string_view line) const noexcept;

  [[nodiscard]] const std::filesystem::path& dir() const noexcept { return dir_; }
  [[nodiscard]] std::uint64_t max_bytes() const noexcept { return max_bytes_; }
  [[nodiscard]] unsigned keep() const noexcept { return keep_; }

  // "diagnostics.jsonl" for 0, else "diagnostics.{n}.jsonl".
  static std::string copy_name(unsigned n);

 private:
  // Creates the folder when missing and opens it (never through a link).
  std::error_code prepare_dir(int& dir_fd) const noexcept;
  std::error_code rotate() const noexcept;

  std::filesystem::path dir_;
  std::uint64_t max_bytes_;
  unsigned keep_;
  // The folder and each of its ancestors, outermost first.
  std::vector<std::string> dir_chain_;
  // Full paths of copy 0 (the current file) to copy keep-1.
  std::vector<std::string> copies_;
};

}  // namespace quillora::diagnostics::log
