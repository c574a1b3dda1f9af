#include "base/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/files.h"
#include "base/process_liveness.h"

namespace quillora::base {

namespace fs = std::filesystem;

namespace {

// How long a staged file whose name names no writer must have been left
// unchanged before the lock alone may condemn it: far more than the moment
// between its creation and its writer's lock.
constexpr std::chrono::seconds kQuiet{5};

// A write lock over the whole file, owned by the open file itself (not the
// process), so it is shared by every descriptor of it and goes only with
// the last of them, or with the writer.
bool take_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when some open file holds a lock that a read lock would conflict
// with, or when the file system cannot say.
bool locked(int fd) {
  struct flock probe {};
  probe.l_type = F_RDLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;
  return probe.l_type != F_UNLCK;
}

std::optional<pid_t> parse_pid(std::string_view digits) {
  pid_t pid = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool quiet_long_enough(const struct stat& st) {
  const auto modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified >= kQuiet;
}

void remove_contents(int folder);

void remove_entry(int parent, const char* name) {
  if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
  UniqueFd inner(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!inner) return;
  remove_contents(inner.get());
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

// The names in the open folder `folder`, read in full before anything goes:
// removing while reading may skip entries.
std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  const int listed = ::dup(folder);
  if (listed < 0) return names;
  DIR* dir = ::fdopendir(listed);
  if (dir == nullptr) {
    ::close(listed);
    return names;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void remove_contents(int folder) {
  for (const auto& name : names_in(folder)) remove_entry(folder, name.c_str());
}

}  // namespace

// ---- StagedFile ----

std::expected<StagedFile, int> StagedFile::create(fs::path path, mode_t mode, bool exact) {
  UniqueFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(errno);
  // From here on the file is ours to remove on every failure.
  StagedFile staged(std::move(path), std::move(fd), UniqueFd());
  // A file system without such locks still takes the write; a sweep there
  // keeps what it cannot prove abandoned.
  (void)take_lock(staged.fd_.get());
  if (exact && ::fchmod(staged.fd_.get(), mode & 07777) != 0) return std::unexpected(errno);
  staged.lock_.reset(::fcntl(staged.fd_.get(), F_DUPFD_CLOEXEC, 3));
  if (!staged.lock_) return std::unexpected(errno);
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), lock_(std::move(other.lock_)) {
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
    fd_ = std::move(other.fd_);
    lock_ = std::move(other.lock_);
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

std::expected<void, int> StagedFile::write(std::string_view bytes) {
  if (!fd_) return std::unexpected(EBADF);
  return write_all(fd_.get(), bytes);
}

std::expected<void, int> StagedFile::finish(bool sync, bool data_only) {
  if (!fd_) return std::unexpected(EBADF);
  if (sync && (data_only ? ::fdatasync(fd_.get()) : ::fsync(fd_.get())) != 0) return std::unexpected(errno);
  // close() reports delayed write errors on some file systems; the lock
  // stays with `lock_`.
  if (::close(fd_.release()) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

std::expected<void, int> StagedFile::rename_to(const fs::path& target) {
  if (path_.empty()) return std::unexpected(ENOENT);
  if (::rename(path_.c_str(), target.c_str()) != 0) return std::unexpected(errno);
  release();
  return {};
}

std::expected<void, int> StagedFile::link_to(const fs::path& target) {
  if (path_.empty()) return std::unexpected(ENOENT);
  const int code = ::link(path_.c_str(), target.c_str()) == 0 ? 0 : errno;
  discard();
  if (code != 0) return std::unexpected(code);
  return {};
}

void StagedFile::discard() noexcept {
  if (path_.empty()) return;
  // Removed before the lock goes, so no sweep sees it unheld and ours.
  (void)::unlink(path_.c_str());
  release();
}

void StagedFile::release() noexcept {
  path_.clear();
  fd_.reset();
  lock_.reset();
}

std::string staging_name(std::string_view prefix, std::string_view suffix) {
  static std::atomic<unsigned long long> counter{0};
  return fmt::format("{}{}-{}{}", prefix, ::getpid(), counter.fetch_add(1, std::memory_order_relaxed), suffix);
}

// ---- sweeping ----

bool matches_staging(std::string_view name, const StagingPattern& pattern, std::vector<std::string_view>* writers) {
  if (name.size() <= pattern.prefix.size() + pattern.suffix.size()) return false;
  if (!name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) return false;
  std::string_view rest = name.substr(pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
  std::string_view fields = pattern.fields;
  std::vector<std::string_view> found;
  while (true) {
    const std::size_t field_end = fields.find('-');
    const std::string_view wanted = fields.substr(0, field_end);
    const bool last = field_end == std::string_view::npos;
    if (wanted == "*" && last) {
      if (rest.empty()) return false;
      break;
    }
    const std::size_t dash = rest.find('-');
    const std::string_view field = rest.substr(0, dash);
    if (wanted == "#" || wanted == "@") {
      if (!all_digits(field)) return false;
      if (wanted == "@") found.push_back(field);
    } else if (field != wanted) {
      return false;
    }
    if (last) {
      if (dash != std::string_view::npos) return false;
      break;
    }
    if (dash == std::string_view::npos) return false;
    rest.remove_prefix(dash + 1);
    fields.remove_prefix(field_end + 1);
  }
  if (writers != nullptr) *writers = std::move(found);
  return true;
}

bool remove_if_stale(const fs::path& path, std::span<const std::string_view> writers) {
  struct stat seen {};
  if (::lstat(path.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) return false;
  for (std::string_view digits : writers) {
    const auto pid = parse_pid(digits);
    if (!pid || writer_alive(*pid, path)) return false;
  }
  if (writers.empty() && !quiet_long_enough(seen)) return false;
  // Looked at through a descriptor that cannot follow a link, and removed
  // only while the name still leads to the file that was looked at.
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(seen, opened)) return false;
  if (locked(fd.get())) return false;
  struct stat now {};
  if (::lstat(path.c_str(), &now) != 0 || !same_file(seen, now)) return false;
  return ::unlink(path.c_str()) == 0;
}

void remove_stale_staged(const fs::path& folder, std::span<const StagingPattern> patterns) {
  UniqueFd listed(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return;
  for (const auto& name : names_in(listed.get())) {
    std::vector<std::string_view> writers;
    for (const auto& pattern : patterns) {
      if (!matches_staging(name, pattern, &writers)) continue;
      (void)remove_if_stale(folder / name, writers);
      break;
    }
  }
}

void remove_stale_folders(const fs::path& folder, std::span<const StagingPattern> patterns) {
  UniqueFd listed(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return;
  for (const auto& name : names_in(listed.get())) {
    std::vector<std::string_view> writers;
    const bool matched = std::any_of(patterns.begin(), patterns.end(),
                                     [&](const StagingPattern& pattern) { return matches_staging(name, pattern, &writers); });
    if (!matched || writers.empty()) continue;
    const bool gone = std::all_of(writers.begin(), writers.end(), [&](std::string_view digits) {
      const auto pid = parse_pid(digits);
      return pid && !writer_alive(*pid, folder / name);
    });
    if (gone) remove_owned_folder_at(listed.get(), name.c_str());
  }
}

void remove_owned_folder_at(int parent, const char* name) {
  // Opened without following a link, and checked through the descriptor:
  // what is removed is the folder that was looked at.
  UniqueFd leftover(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!leftover || ::fstat(leftover.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
  remove_contents(leftover.get());
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace quillora::base
