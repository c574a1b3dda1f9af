#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/unique_fd.h"

// The bridge's socket: its listening end, the line framing and the writing
// of one JSON value per line.
namespace quillora::mcp::transport {

// A Unix-domain socket address holds at most this many bytes of path,
// terminating NUL included; a longer path is never bound truncated but
// reached through its folder's descriptor.
inline constexpr std::size_t kMaxSocketPathBytes = 108;

// Whether something already listens at `path`: true when a connection was
// accepted, false when nothing does (ENOENT, ECONNREFUSED); other errors as
// errno.
std::expected<bool, int> someone_listens(const std::filesystem::path& path);

// A non-blocking, close-on-exec listening socket bound at `path`, whatever
// the length of its folder's path. Errors as errno (ENAMETOOLONG before
// anything is made for a file name that does not fit on its own).
std::expected<base::UniqueFd, int> listen_at(const std::filesystem::path& path);

// A connected socket to `path` (blocking, close-on-exec).
std::expected<base::UniqueFd, int> connect_to(const std::filesystem::path& path);

// Reads newline-framed lines from a blocking socket through an 8 KiB buffer.
class LineReader {
 public:
  enum class Status {
    kLine,      // a line (without its line feed), or the last bytes before the end
    kEnd,       // the stream ended before any byte of a line
    kError,     // the read failed
    kTooLong,   // the line passed the cap; nothing more of it was buffered
    kTimedOut,  // the deadline passed first
  };

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line into `line` (cleared first). `cap` bounds its bytes, the
  // line feed not counted. With a deadline, the whole line must arrive
  // before it.
  Status read_line(std::string& line, std::size_t cap,
                   std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

 private:
  // Refills the buffer; false at the end of the stream (status set).
  bool fill(std::optional<std::chrono::steady_clock::time_point> deadline, Status& status);

  int fd_;
  char buffer_[8192];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// Compact JSON text and a line feed ("{}" when the value cannot be written
// as JSON). A vanished peer is a failed write, never a signal.
bool write_line(int fd, const base::json& value);

// Sends all of `bytes`; false when the peer is gone or the send failed.
bool send_all(int fd, std::string_view bytes);

}  // namespace quillora::mcp::transport
