#include "kept_copies/beside.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "base/files.h"
#include "base/process_io.h"
#include "base/staging.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

// Enough for every copy a user would keep; past it something is wrong.
constexpr int kMostCopies = 100;

// A file system with no permission bits of its own (FAT, exFAT) refuses a
// mode it cannot keep: its mount decides who reads every file there.
std::expected<void, int> give_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0 && errno != EPERM) return std::unexpected(errno);
  return {};
}

std::expected<void, int> flush_folder(const NamingCalls& calls, const fs::path& folder) {
  return calls.sync_folder ? calls.sync_folder(folder) : base::sync_folder(folder);
}

// Where `link()` is refused: the name itself is created, exclusively and
// without following a link, and written. A failure removes it again.
std::expected<fs::path, int> write_at_free_name(const fs::path& deck, CopyKind kind, std::string_view bytes,
                                                mode_t mode) {
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path target = copy_path(deck, kind, n);
    base::UniqueFd fd(base::open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    int code = 0;
    if (auto given = give_mode(fd.get(), mode); !given) code = given.error();
    if (auto written = code == 0 ? base::write_all(fd.get(), bytes) : std::expected<void, int>(); !written) {
      code = written.error();
    }
    if (code == 0 && ::fsync(fd.get()) != 0) code = errno;
    if (code == 0 && ::close(fd.release()) != 0) code = errno;
    if (code != 0) {
      ::unlink(target.c_str());
      return std::unexpected(code);
    }
    return target;
  }
  return std::unexpected(EEXIST);
}

}  // namespace

std::expected<OpenDeck, std::string> OpenDeck::open(const fs::path& deck) {
  base::UniqueFd fd(base::open_retrying(deck.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    // O_NOFOLLOW says ELOOP for a link at the name.
    return std::unexpected(errno == ELOOP ? std::string("it is a link") : std::string(std::strerror(errno)));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a file"));
  if (st.st_uid != ::geteuid()) return std::unexpected(std::string("it belongs to another user"));
  return OpenDeck(std::move(fd), st);
}

std::expected<std::string, std::string> OpenDeck::read() const {
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(stat_.st_size));
  std::size_t done = 0;
  while (true) {
    if (done == bytes.size()) bytes.resize(bytes.size() + 65536);
    const ssize_t got = ::pread(fd_.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string(std::strerror(errno)));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

std::expected<Written, int> write_beside(const fs::path& deck, CopyKind kind, std::string_view bytes, mode_t mode,
                                         const NamingCalls& calls) {
  const fs::path folder = deck.parent_path().empty() ? fs::path(".") : deck.parent_path();
  auto lead = base::beside_staging_name("." + deck.filename().string());
  if (!lead) return std::unexpected(lead.error());
  auto staged = base::StagedFile::create(folder / *lead, mode, false);
  if (!staged) return std::unexpected(staged.error());
  if (auto given = give_mode(staged->fd(), mode); !given) return std::unexpected(given.error());
  if (auto written = staged->write(bytes); !written) return std::unexpected(written.error());
  if (auto finished = staged->finish(); !finished) return std::unexpected(finished.error());

  std::optional<fs::path> named;
  for (int n = 1; n <= kMostCopies && !named; ++n) {
    const fs::path target = copy_path(deck, kind, n);
    // link() gives the whole file its name only where no entry is, and
    // never follows a link planted at that name.
    if (calls.link(staged->path().c_str(), target.c_str()) == 0) {
      named = target;
    } else if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
      staged->discard();
      auto direct = write_at_free_name(deck, kind, bytes, mode);
      if (!direct) return std::unexpected(direct.error());
      named = *direct;
    } else if (errno != EEXIST) {
      return std::unexpected(errno);
    }
  }
  staged->discard();
  if (!named) return std::unexpected(EEXIST);
  Written result{*named, std::nullopt};
  if (auto synced = flush_folder(calls, folder); !synced) result.folder_not_flushed = synced.error();
  return result;
}

}  // namespace quillora::kept_copies
