#include "base/files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "base/staging.h"

namespace quillora::base {

namespace fs = std::filesystem;

std::string path_error(const fs::path& path, int code) {
  return fmt::format("{}: {}", path.string(), std::strerror(code));
}

namespace {

std::string path_message(const fs::path& path, std::string_view reason) {
  return fmt::format("{}: {}", path.string(), reason);
}

// The folder a rename into `target` has to flush; "." for a bare name.
fs::path folder_of(const fs::path& target) {
  fs::path parent = target.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::expected<void, int> clear_nonblock(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

std::expected<void, int> sync_folder(const fs::path& folder) {
  UniqueFd fd(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  // Some file systems cannot flush a folder; the rename itself is done.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(errno);
  return {};
}

int open_retrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

AtomicWriteOptions AtomicWriteOptions::private_file() {
  AtomicWriteOptions options;
  options.mode = 0600;
  options.exact_mode = true;
  options.sync_file = true;
  options.sync_folder = true;
  return options;
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<fs::path, std::string> resolve_write_target(const fs::path& target) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one lookup
  fs::path current = target;
  for (int hop = 0; hop < kMaxLinks; ++hop) {
    struct stat st {};
    // Missing (a new file) or unreadable: the write itself reports it.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
    if (length < 0) return std::unexpected(path_error(target, errno));
    if (static_cast<std::size_t>(length) >= buffer.size()) return std::unexpected(path_error(target, ENAMETOOLONG));
    const fs::path destination(std::string(buffer.data(), static_cast<std::size_t>(length)));
    current = destination.is_absolute() ? destination : current.parent_path() / destination;
  }
  return std::unexpected(path_error(target, ELOOP));
}

std::expected<void, std::string> write_atomic(const fs::path& requested, std::string_view bytes,
                                              const AtomicWriteOptions& options) {
  // Through a link, the file it leads to is replaced and the link stays.
  auto resolved = resolve_write_target(requested);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& target = *resolved;

  fs::path sibling;
  if (options.sibling_name.empty()) {
    const std::string lead =
        options.sibling_lead.empty() ? "." + target.filename().string() : options.sibling_lead;
    auto name = beside_staging_name(lead);
    if (!name) return std::unexpected(path_error(requested, name.error()));
    sibling = target.parent_path() / *name;
    // Whatever killed writers left here goes with the next write.
    static constexpr StagingPattern kOurs[] = {kBesideUserFile};
    remove_stale_staged(folder_of(target), kOurs);
  } else {
    sibling = target.parent_path() / options.sibling_name;
  }

  // Noted before the staged file exists, and forgotten only once it has
  // its final name or is gone (`note` outlives `staged`).
  const StagingJournal::Note note = options.journal != nullptr ? options.journal->note(folder_of(target)) : nullptr;

  // A replaced file keeps who may read it: a private deck stays private.
  std::optional<mode_t> kept_mode;
  if (struct stat st {}; !options.exact_mode && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    kept_mode = st.st_mode & 0777;
  }

  // O_EXCL|O_NOFOLLOW: whatever already sits at the sibling's name (a stale
  // file, a link planted to redirect the write) is never written through;
  // it is only removed when the caller says leftovers are expected.
  if (options.replace_existing_sibling) ::unlink(sibling.c_str());
  // Created with the mode it keeps, so it is never readable by more people
  // than the file it replaces, not even while it is empty.
  auto staged = StagedFile::create(sibling, kept_mode.value_or(options.mode), options.exact_mode);
  if (!staged) return std::unexpected(path_error(requested, staged.error()));
  auto fail = [&](int code) -> std::expected<void, std::string> {
    staged->discard();  // best effort; the leading dot hides a leftover
    return std::unexpected(path_error(requested, code));
  };
  if (kept_mode && ::fchmod(staged->fd(), *kept_mode) != 0) return fail(errno);
  if (auto written = staged->write(bytes); !written) return fail(written.error());
  if (auto finished = staged->finish(options.sync_file); !finished) return fail(finished.error());
  if (auto renamed = staged->rename_to(target); !renamed) return fail(renamed.error());

  if (options.sync_folder) {
    if (auto synced = sync_folder(folder_of(target)); !synced) {
      return std::unexpected(path_error(requested, synced.error()));
    }
  }
  return {};
}

std::expected<void, std::string> create_private_dir(const fs::path& path) {
  if (path.empty()) return std::unexpected(path_error(path, ENOENT));

  // Create what is missing from the top down so every new folder is 0700
  // from the start (create_directories would use 0777 less the umask).
  fs::path prefix;
  for (const fs::path& part : path) {
    prefix /= part;
    if (::mkdir(prefix.c_str(), 0700) == 0 || errno == EEXIST) continue;
    // An existing ancestor we may not write into can answer EACCES.
    int code = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(path_error(prefix, code));
  }

  // Check and repair through one descriptor so a swap between the check
  // and the chmod cannot redirect it.
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(path_error(path, errno == ELOOP ? ENOTDIR : errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(path_error(path, errno));
  if (st.st_uid != ::geteuid()) return std::unexpected(path_message(path, "not owned by the current user"));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
    return std::unexpected(path_error(path, errno));
  }
  return {};
}

std::expected<UniqueFd, std::string> open_private_file(const fs::path& path, PrivateOpen how) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (how) {
    case PrivateOpen::kCreateNew:
      flags |= O_EXCL;
      break;
    case PrivateOpen::kTruncate:
      break;  // emptied below, once the file proved to be ours
    case PrivateOpen::kAppend:
      flags |= O_APPEND;
      break;
  }
  // O_NONBLOCK: a named pipe planted at the name fails at once (ENXIO)
  // instead of blocking until someone reads it.
  UniqueFd fd(open_retrying(path.c_str(), flags, 0600));
  if (!fd) return std::unexpected(path_error(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(path_error(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(path_message(path, "not a regular file"));
  if (st.st_uid != ::geteuid()) return std::unexpected(path_message(path, "not owned by the current user"));
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    return std::unexpected(path_error(path, errno));
  }
  if (how == PrivateOpen::kTruncate && ::ftruncate(fd.get(), 0) != 0) return std::unexpected(path_error(path, errno));
  if (auto cleared = clear_nonblock(fd.get()); !cleared) return std::unexpected(path_error(path, cleared.error()));
  return fd;
}

std::expected<std::string, ReadError> read_file(const fs::path& path, const ReadOptions& options) {
  using Kind = ReadError::Kind;
  auto io_error = [&](int code) {
    return std::unexpected(ReadError{Kind::kIo, code, path_error(path, code)});
  };
  const bool regular_only = options.regular_only || options.private_only;

  int flags = O_RDONLY | O_CLOEXEC;
  if (!options.follow_symlinks) flags |= O_NOFOLLOW;
  if (regular_only) flags |= O_NONBLOCK;  // a named pipe must not stall us
  UniqueFd fd(open_retrying(path.c_str(), flags));
  if (!fd) return io_error(errno);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (regular_only && !S_ISREG(st.st_mode)) {
    return std::unexpected(ReadError{Kind::kNotRegular, 0, path_message(path, "not a regular file")});
  }
  if (options.private_only && (st.st_uid != ::geteuid() || (st.st_mode & options.forbidden_mode_bits) != 0)) {
    return std::unexpected(ReadError{Kind::kNotPrivate, 0, path_message(path, "not a private regular file")});
  }
  if (regular_only) {
    if (auto cleared = clear_nonblock(fd.get()); !cleared) return io_error(cleared.error());
  }

  // The cap is enforced by the reads themselves: the size seen by fstat is
  // only a hint, the file may grow (or be a pseudo-file reporting 0).
  const std::size_t limit = options.max_bytes ? *options.max_bytes + 1 : static_cast<std::size_t>(-1);
  std::string data;
  if (st.st_size > 0) data.reserve(std::min(limit, static_cast<std::size_t>(st.st_size) + 1));
  char buffer[65536];
  while (data.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - data.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  if (options.max_bytes && data.size() > *options.max_bytes) {
    return std::unexpected(
        ReadError{Kind::kTooLarge, 0, path_message(path, fmt::format("larger than {} bytes", *options.max_bytes))});
  }
  return data;
}

std::expected<std::string, ReadError> read_private_file(const fs::path& path, std::size_t max_bytes,
                                                        mode_t forbidden_mode_bits) {
  ReadOptions options;
  options.max_bytes = max_bytes;
  options.follow_symlinks = false;
  options.private_only = true;
  options.forbidden_mode_bits = forbidden_mode_bits;
  return read_file(path, options);
}

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  const bool absolute = path.starts_with('/');
  if (absolute) parts.emplace_back("/");
  // A leading "." says "relative to here" and is kept, as in "./x" vs "x"
  // for a program name; anywhere else it adds nothing.
  if (!absolute && (path == "." || path.starts_with("./"))) parts.emplace_back(".");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return path_components(a.native()) == path_components(b.native());
}

std::expected<TempDir, std::string> TempDir::create(std::string_view prefix, const std::optional<fs::path>& parent) {
  fs::path folder;
  if (parent) {
    folder = *parent;
  } else {
    std::error_code ec;
    folder = fs::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
  std::string pattern = (folder / fmt::format("{}XXXXXX", prefix)).string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(path_error(pattern, errno));
  return TempDir(fs::path(pattern));
}

std::expected<TempDir, std::string> TempDir::create_at(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(path_error(path, errno));
  TempDir dir(path);
  // mkdir's mode is cut by the umask; the folder must be exactly 0700.
  if (::chmod(path.c_str(), 0700) != 0) return std::unexpected(path_error(path, errno));
  return dir;
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

fs::path TempDir::release() {
  fs::path path = std::move(path_);
  path_.clear();
  return path;
}

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

}  // namespace quillora::base
