/*
 * Makes and probes Unix-domain stream sockets by path, and moves newline-framed text over them.
 * listen_at and connect_to build an Address, open a socket, then bind or connect while that
 * Address is still alive. LineReader keeps the unread bytes between start_ and end_ from one call
 * to the next; read_line consumes them and has fill receive more once they run out. Writing goes
 * from write_line through send_all.
 */
#include "mcp/transport.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace quillora::mcp::transport {
namespace {

static_assert(sizeof(sockaddr_un::sun_path) == kMaxSocketPathBytes);

// A socket address for `path`, and what keeps it valid. A path longer than
// an address holds (a deep home folder) is reached through the magic link
// of its folder's descriptor, "/proc/self/fd/N/<name>", which the kernel
// resolves to the same folder whatever its length; the descriptor must
// stay open until the bind or connect is made.
struct Address {
  sockaddr_un address{};
  base::UniqueFd folder;
};

std::expected<Address, int> address_of(const std::filesystem::path& path) {
  Address out;
  out.address.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.empty()) return std::unexpected(ENAMETOOLONG);
  // The longest path used directly is 107 bytes, since one byte must stay for the NUL. From 108 on
  // the folder is opened instead: "/proc/self/fd/7/" takes 16 bytes, which leaves 91 for the file
  // name.
  if (text.size() >= sizeof out.address.sun_path) {
    const std::filesystem::path name = path.filename();
    if (name.empty()) return std::unexpected(ENAMETOOLONG);
    out.folder.reset(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!out.folder) return std::unexpected(errno);
    text = fmt::format("/proc/self/fd/{}/{}", out.folder.get(), name.native());
    if (text.size() >= sizeof out.address.sun_path) return std::unexpected(ENAMETOOLONG);
  }
  // The address was zero-filled and text is at most 107 bytes, so a terminating NUL always follows
  // the copy.
  std::memcpy(out.address.sun_path, text.data(), text.size());
  return out;
}

std::expected<base::UniqueFd, int> new_socket(int extra_flags) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extra_flags, 0));
  if (!fd) return std::unexpected(errno);
  return fd;
}

int connect_retrying(int fd, const sockaddr_un& address) {
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

}  // namespace

// The probe makes a real connection and closes it on return, so a listener sees a client that
// comes and goes without sending. ENOENT means that the socket file or its folder is missing,
// ECONNREFUSED that a socket file is there with nobody listening.
std::expected<bool, int> someone_listens(const std::filesystem::path& path) {
  auto connected = connect_to(path);
  if (connected) return true;
  if (connected.error() == ENOENT || connected.error() == ECONNREFUSED) return false;
  return std::unexpected(connected.error());
}

std::expected<base::UniqueFd, int> listen_at(const std::filesystem::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = new_socket(SOCK_NONBLOCK);
  if (!fd) return fd;
  // bind creates the socket file and fails with EADDRINUSE when anything exists at the path, even
  // a socket left by an ended process. Nothing here removes such a file.
  if (::bind(fd->get(), reinterpret_cast<const sockaddr*>(&address->address), sizeof address->address) != 0) {
    return std::unexpected(errno);
  }
  if (::listen(fd->get(), SOMAXCONN) != 0) return std::unexpected(errno);
  return fd;
}

std::expected<base::UniqueFd, int> connect_to(const std::filesystem::path& path) {
  auto address = address_of(path);
  if (!address) return std::unexpected(address.error());
  auto fd = new_socket(0);
  if (!fd) return fd;
  if (int code = connect_retrying(fd->get(), address->address); code != 0) return std::unexpected(code);
  return fd;
}

bool LineReader::fill(std::optional<std::chrono::steady_clock::time_point> deadline, Status& status) {
  for (;;) {
    if (deadline) {
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give 0 and report a timeout
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        status = Status::kTimedOut;
        return false;
      }
      pollfd watch{fd_, POLLIN, 0};
      // Waits last at most 60 seconds each, which keeps the count within poll's int. A later
      // deadline is reached by going round the loop again.
      int ready = ::poll(&watch, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
      if (ready < 0 && errno != EINTR) {
        status = Status::kError;
        return false;
      }
      // A wait that ran out or was interrupted goes back to the deadline check, so signals cannot
      // extend the total time.
      if (ready <= 0) continue;
    }
    ssize_t n = ::recv(fd_, buffer_, sizeof buffer_, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = Status::kError;
      return false;
    }
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) {
      status = Status::kEnd;
      return false;
    }
    return true;
  }
}

// The deadline is checked only in fill, so a line already buffered is returned even after it has
// passed. After kTimedOut, `line` holds the part received so far, and the next call clears it.
LineReader::Status LineReader::read_line(std::string& line, std::size_t cap,
                                         std::optional<std::chrono::steady_clock::time_point> deadline) {
  line.clear();
  for (;;) {
    if (start_ == end_) {
      Status status = Status::kEnd;
      if (!fill(deadline, status)) {
        // The bytes before the end of the stream are the last line.
        if (status == Status::kEnd && !line.empty()) return Status::kLine;
        return status;
      }
    }
    std::string_view available(buffer_ + start_, end_ - start_);
    std::size_t feed = available.find('\n');
    std::string_view piece = available.substr(0, feed);
    if (line.size() + piece.size() > cap) {
      // Drops everything buffered, including lines after this one. The unread rest of the long
      // line is still in the socket, so another call would begin in its middle.
      start_ = end_;
      return Status::kTooLong;
    }
    line.append(piece);
    if (feed != std::string_view::npos) {
      start_ += feed + 1;
      return Status::kLine;
    }
    start_ = end_;
  }
}

// send may take only part of the bytes, so the loop goes on with the remainder. EAGAIN counts as a
// failure, so a full non-blocking socket gives false, possibly after part was sent.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_line(int fd, const base::json& value) {
  std::string text;
  text.reserve(128);
  try {
    // dump throws on a string that is not valid UTF-8. It escapes line feeds inside strings, so
    // the one added below is the only one and ends the line.
    text = value.dump();
  } catch (const nlohmann::json::exception&) {
    text = "{}";
  }
  text.push_back('\n');
  return send_all(fd, text);
}

}  // namespace quillora::mcp::transport
