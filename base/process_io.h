#pragma once

// Reading a child's output on the caller's own thread, for the streaming
// mode of spawn(): the pipe ends come from Child::take_stdout/take_stderr.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace quillora::base {

// Splits what a descriptor delivers into lines. Blocking; one reader per
// descriptor, on one thread at a time. Holds at most about `max_line` bytes
// however long a line the writer sends.
class LineReader {
 public:
  static constexpr std::size_t kNoLimit = std::numeric_limits<std::size_t>::max();

  explicit LineReader(UniqueFd fd, std::size_t max_line = kNoLimit);

  // The next line without its "\n" (a "\r" before it is kept). At end of
  // file a last unterminated line is returned once, then nothing. A line
  // longer than `max_line` bytes is read to its end and dropped (counted in
  // `dropped()`); reading goes on with the next one. A read error ends the
  // stream like end of file.
  std::optional<std::string> next();

  // Lines dropped for their length so far.
  [[nodiscard]] std::size_t dropped() const { return dropped_; }

  // True once end of file (or an error) has been seen and nothing is left.
  [[nodiscard]] bool finished() const { return eof_ && buffer_.empty(); }

  // Gives the descriptor back (closing it makes the writer see EPIPE).
  [[nodiscard]] UniqueFd release() { return std::move(fd_); }

 private:
  bool fill();

  UniqueFd fd_;
  std::size_t max_line_;
  std::string buffer_;
  bool eof_ = false;
  // Inside a line that is too long: discarding up to its newline.
  bool skipping_ = false;
  std::size_t dropped_ = 0;
};

// Reads until end of file, keeping at most `cap` bytes (the rest is read
// and dropped). Sets `*truncated` when something was dropped.
std::string read_to_end(int fd, std::size_t cap = LineReader::kNoLimit, bool* truncated = nullptr);

}  // namespace quillora::base
