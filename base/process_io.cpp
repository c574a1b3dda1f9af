/*
 * Reads a descriptor either line by line or whole up to a cap. LineReader::next() serves lines
 * from buffer_ and calls fill() only when no complete line is there. Errors other than EINTR count
 * as end of file.
 */
#include "base/process_io.h"

#include <unistd.h>

#include <array>
#include <cerrno>

namespace quillora::base {

namespace {

constexpr std::size_t kChunk = 16 * 1024;

}  // namespace

LineReader::LineReader(UniqueFd fd, std::size_t max_line) : fd_(std::move(fd)), max_line_(max_line) {}

bool LineReader::fill() {
  if (eof_ || !fd_) {
    eof_ = true;
    return false;
  }
  std::array<char, kChunk> chunk;
  for (;;) {
    ssize_t n = ::read(fd_.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<std::string> LineReader::next() {
  std::size_t searched = 0;
  for (;;) {
    if (skipping_) {
      auto newline = buffer_.find('\n');
      if (newline == std::string::npos) {
        // Discarding chunk by chunk keeps memory bounded; end of file here drops the unfinished
        // line too.
        buffer_.clear();
        if (!fill()) return std::nullopt;
        continue;
      }
      buffer_.erase(0, newline + 1);
      skipping_ = false;
      searched = 0;
      continue;
    }
    auto newline = buffer_.find('\n', searched);
    // The newline's index is the line's length: with max_line_ 5, "abcde" passes and "abcdef" is
    // dropped.
    if (newline != std::string::npos && newline <= max_line_) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    if (newline != std::string::npos || buffer_.size() > max_line_) {
      ++dropped_;
      skipping_ = true;
      continue;
    }
    // The next search starts at the new bytes, so a long line isn't rescanned after each read.
    searched = buffer_.size();
    if (!fill()) {
      if (buffer_.empty()) return std::nullopt;
      return std::exchange(buffer_, {});
    }
  }
}

std::string read_to_end(int fd, std::size_t cap, bool* truncated) {
  std::string text;
  std::array<char, kChunk> chunk;
  if (truncated) *truncated = false;
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    auto size = static_cast<std::size_t>(n);
    // With cap 10 and 8 bytes held, a chunk of 5 adds 2 and sets the flag.
    std::size_t room = cap > text.size() ? cap - text.size() : 0;
    if (size > room && truncated) *truncated = true;
    text.append(chunk.data(), std::min(size, room));
  }
}

}  // namespace quillora::base
