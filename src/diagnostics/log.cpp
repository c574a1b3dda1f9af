#include "diagnostics/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

namespace quillora::diagnostics::log {

namespace {

constexpr mode_t kDirMode = 0700;
constexpr mode_t kFileMode = 0600;

std::error_code last_error() noexcept { return {errno, std::generic_category()}; }

bool exists(const std::string& path) noexcept {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Closes on every path out of `append`.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now and reports a failure of close itself.
  std::error_code close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? std::error_code{} : last_error();
  }

 private:
  int fd_;
};

std::error_code write_line(int fd, std::string_view line) noexcept {
  char feed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&feed, 1}};
  int index = 0;
  while (index < 2) {
    const ssize_t written = ::writev(fd, parts + index, 2 - index);
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    auto left = static_cast<std::size_t>(written);
    while (index < 2 && left >= parts[index].iov_len) {
      left -= parts[index].iov_len;
      ++index;
    }
    if (index < 2) {
      parts[index].iov_base = static_cast<char*>(parts[index].iov_base) + left;
      parts[index].iov_len -= left;
    }
  }
  return {};
}

}  // namespace

RotatingLog::RotatingLog(std::filesystem::path dir, std::uint64_t max_bytes, unsigned keep)
    : dir_(std::move(dir)), max_bytes_(max_bytes), keep_(keep == 0 ? 1 : keep) {
  std::filesystem::path prefix;
  for (const auto& part : dir_) {
    prefix /= part;
    if (part == prefix.root_path() || part.empty()) continue;
    dir_chain_.push_back(prefix.string());
  }
  for (unsigned n = 0; n < keep_; ++n) copies_.push_back((dir_ / copy_name(n)).string());
}

std::string RotatingLog::copy_name(unsigned n) {
  return n == 0 ? std::string("diagnostics.jsonl") : fmt::format("diagnostics.{}.jsonl", n);
}

std::error_code RotatingLog::prepare_dir(int& dir_fd) const noexcept {
  for (const std::string& path : dir_chain_) {
    if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
  }
  // The folder itself, never one a link leads to: a link there would make
  // the fchmod below and every append land somewhere else.
  dir_fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return last_error();
  struct stat info {};
  if (::fstat(dir_fd, &info) != 0) return last_error();
  if (!S_ISDIR(info.st_mode)) return {ENOTDIR, std::generic_category()};
  if ((info.st_mode & 0777) != kDirMode && ::fchmod(dir_fd, kDirMode) != 0) return last_error();
  return {};
}

std::error_code RotatingLog::rotate() const noexcept {
  const std::string& oldest = copies_[keep_ - 1];
  if (exists(oldest) && ::unlink(oldest.c_str()) != 0) return last_error();
  for (unsigned n = keep_ - 1; n >= 1; --n) {
    const std::string& from = copies_[n - 1];
    if (exists(from) && ::rename(from.c_str(), copies_[n].c_str()) != 0) return last_error();
  }
  return {};
}

std::error_code RotatingLog::append(std::string_view line) const noexcept {
  if (line.size() >= max_bytes_) return {};
  int raw_dir = -1;
  const std::error_code prepared = prepare_dir(raw_dir);
  Descriptor dir(raw_dir);
  if (prepared) return prepared;

  const std::string current_name = copy_name(0);
  struct stat info {};
  if (::fstatat(dir.get(), current_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
      info.st_size > 0 && static_cast<std::uint64_t>(info.st_size) + line.size() + 1 > max_bytes_) {
    if (auto failed = rotate()) return failed;
  }

  // Only a regular file of our own takes the line: O_NOFOLLOW refuses a
  // link, O_NONBLOCK keeps a FIFO planted there from stalling the caller
  // (the first record is written on the main thread at start-up), and the
  // type check drops the record for anything that is not a plain file.
  Descriptor file(::openat(dir.get(), current_name.c_str(),
                           O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode));
  if (file.get() < 0) return last_error();
  if (::fstat(file.get(), &info) != 0) return last_error();
  if (!S_ISREG(info.st_mode)) return {EINVAL, std::generic_category()};
  if ((info.st_mode & 0777) != kFileMode && ::fchmod(file.get(), kFileMode) != 0) return last_error();
  if (auto failed = write_line(file.get(), line)) return failed;
  return file.close();
}

}  // namespace quillora::diagnostics::log
