#include "base/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/files.h"
#include "base/hex.h"
#include "base/process_liveness.h"
#include "base/random.h"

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

std::chrono::system_clock::time_point modified_at(const struct stat& st) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool quiet_long_enough(const struct stat& st) {
  return std::chrono::system_clock::now() - modified_at(st) >= kQuiet;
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

// ---- names ----

namespace {

constexpr std::size_t kRandomDigits = 16;

bool lower_hex(std::string_view text) {
  return text.size() == kRandomDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One "-"-separated field of a name against the same place of a pattern.
bool field_matches(std::string_view field, std::string_view wanted, std::vector<std::string_view>& writers) {
  if (wanted == "#" || wanted == "@") {
    if (!all_digits(field)) return false;
    if (wanted == "@") writers.push_back(field);
    return true;
  }
  if (wanted == "%") return lower_hex(field);
  return field == wanted;
}

std::vector<std::string_view> split_dashes(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t dash = text.find('-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace

bool matches_staging(std::string_view name, const StagingPattern& pattern, std::vector<std::string_view>* writers) {
  if (name.size() <= pattern.prefix.size() + pattern.suffix.size()) return false;
  if (!name.starts_with(pattern.prefix) || !name.ends_with(pattern.suffix)) return false;
  std::string_view rest = name.substr(pattern.prefix.size(), name.size() - pattern.prefix.size() - pattern.suffix.size());
  std::vector<std::string_view> wanted = split_dashes(pattern.fields);
  std::vector<std::string_view> found;

  if (wanted.front().starts_with('*')) {
    // Any text first: the other fields are the last ones of the name, and
    // what is left before them must end with the pattern's text.
    const std::string_view ending = wanted.front().substr(1);
    for (std::size_t i = wanted.size() - 1; i >= 1; --i) {
      const std::size_t dash = rest.rfind('-');
      if (dash == std::string_view::npos) return false;
      if (!field_matches(rest.substr(dash + 1), wanted[i], found)) return false;
      rest = rest.substr(0, dash);
    }
    if (rest.size() <= ending.size() || !rest.ends_with(ending)) return false;
    // The "@" fields were met from the end.
    std::reverse(found.begin(), found.end());
  } else {
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const bool last = i + 1 == wanted.size();
      if (last && wanted[i] == "*") {
        if (rest.empty()) return false;
        break;
      }
      const std::size_t dash = rest.find('-');
      if (last != (dash == std::string_view::npos)) return false;
      if (!field_matches(rest.substr(0, dash), wanted[i], found)) return false;
      if (!last) rest.remove_prefix(dash + 1);
    }
  }
  if (writers != nullptr) *writers = std::move(found);
  return true;
}

std::expected<std::string, int> beside_staging_name(std::string_view lead) {
  std::array<std::uint8_t, kRandomDigits / 2> random{};
  if (!fill_random(random)) return std::unexpected(EIO);
  return fmt::format("{}-quillora-{}-{}.part", lead, ::getpid(), hex_encode(random));
}

// ---- sweeping ----

namespace {

// The entry `name` of the open folder `folder`, opened without following a
// link, when it is a regular file of this user that no live writer holds
// (see remove_stale_staged); `seen` describes it. Invalid otherwise.
UniqueFd open_abandoned(int folder, const std::string& name, std::span<const std::string_view> writers,
                        struct stat& seen) {
  if (::fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (!S_ISREG(seen.st_mode) || seen.st_uid != ::geteuid()) return {};
  for (std::string_view digits : writers) {
    const auto pid = parse_pid(digits);
    if (!pid || process_alive(*pid, modified_at(seen))) return {};
  }
  if (writers.empty() && !quiet_long_enough(seen)) return {};
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (!fd || ::fstat(fd.get(), &opened) != 0 || !same_file(seen, opened) || locked(fd.get())) return {};
  return fd;
}

// Removes the entry `name` of `folder` while it still is the file `seen`.
bool unlink_if_same(int folder, const std::string& name, const struct stat& seen) {
  struct stat now {};
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(seen, now)) return false;
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

}  // namespace

void remove_stale_staged(const fs::path& folder, std::span<const StagingPattern> patterns) {
  UniqueFd listed(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!listed) return;
  for (const auto& name : names_in(listed.get())) {
    std::vector<std::string_view> writers;
    const bool matched = std::any_of(patterns.begin(), patterns.end(),
                                     [&](const StagingPattern& pattern) { return matches_staging(name, pattern, &writers); });
    if (!matched) continue;
    struct stat seen {};
    if (open_abandoned(listed.get(), name, writers, seen)) (void)unlink_if_same(listed.get(), name, seen);
  }
}

// ---- the journal of staged writes ----

namespace {

// A note's name: ".{pid}-{n}.folder" (the journal's folder is private).
constexpr StagingPattern kNote{".", "@-#", ".folder"};
// A path longer than any the system opens is not a note of ours.
constexpr std::size_t kMostNoteBytes = PATH_MAX;

std::optional<std::string> read_note(int fd) {
  std::string text(kMostNoteBytes + 1, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled == 0 || filled > kMostNoteBytes) return std::nullopt;
  text.resize(filled);
  return text;
}

}  // namespace

StagingJournal::Note StagingJournal::note(const fs::path& where) const {
  std::error_code ec;
  const fs::path absolute = fs::absolute(where, ec);
  if (ec) return nullptr;
  // Under the lock, so that writes that overlap in one folder make one
  // note between them. A note whose last holder is just removing it is
  // expired already: a new one (another name) takes its place.
  const std::lock_guard lock(notes_->mutex);
  std::erase_if(notes_->by_folder, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<const StagedFile>& held = notes_->by_folder[absolute.native()];
  if (Note shared = held.lock()) return shared;
  if (!create_private_dir(folder_)) return nullptr;
  auto made = StagedFile::create(folder_ / staging_name(kNote.prefix, kNote.suffix), 0600);
  // The data alone is flushed: a note a crash emptied names no folder and
  // is dropped.
  if (!made || !made->write(absolute.native()) || !made->finish(true, true)) return nullptr;
  Note shared = std::make_shared<const StagedFile>(std::move(*made));
  held = shared;
  return shared;
}

void StagingJournal::sweep(const std::function<void(const fs::path&)>& visit) const {
  UniqueFd listed(open_retrying(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!listed) return;
  // Each folder once, however many notes lead there (earlier versions kept
  // one per write).
  std::set<fs::path> visited;
  for (const auto& name : names_in(listed.get())) {
    std::vector<std::string_view> writers;
    if (!matches_staging(name, kNote, &writers)) continue;
    struct stat seen {};
    UniqueFd fd = open_abandoned(listed.get(), name, writers, seen);
    if (!fd) continue;
    // The folder is looked at before its note goes: a crash in between
    // only means one more look on the next start.
    if (auto where = read_note(fd.get()); where && fs::path(*where).is_absolute() && visited.insert(*where).second) {
      visit(fs::path(*where));
    }
    (void)unlink_if_same(listed.get(), name, seen);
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
