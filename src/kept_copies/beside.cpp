#include "kept_copies/beside.h"

#include <fcntl.h>

#include <array>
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
constexpr std::size_t kChunk = 64 * 1024;

// A file system with no permission bits of its own (FAT, exFAT) refuses a
// mode it cannot keep: its mount decides who reads every file there.
std::expected<void, int> give_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0 && errno != EPERM) return std::unexpected(errno);
  return {};
}

std::expected<void, int> flush_file(const NamingCalls& calls, int fd) {
  if (calls.sync_file) return calls.sync_file(fd);
  if (::fsync(fd) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> flush_folder(const NamingCalls& calls, const fs::path& folder) {
  return calls.sync_folder ? calls.sync_folder(folder) : base::sync_folder(folder);
}

// What a file system without links says to link().
bool links_refused(int code) { return code == EPERM || code == EOPNOTSUPP || code == ENOSYS; }
// What one that cannot rename without replacing says to renameat2().
bool no_replace_refused(int code) { return code == EINVAL || code == EOPNOTSUPP || code == ENOSYS; }

// Fills `buffer` from `fd` at `offset` as far as the file goes: the count
// read, or -1.
ssize_t read_at(int fd, std::span<char> buffer, off_t offset) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::pread(fd, buffer.data() + done, buffer.size() - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// A regular file opened for reading; `follow`: through links.
base::UniqueFd open_regular(const fs::path& path, bool follow, struct stat& st) {
  base::UniqueFd fd(
      base::open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return fd;
}

// The open regular file `fd`, found `st`, holds exactly `bytes`.
bool holds(int fd, const struct stat& st, std::string_view bytes) {
  if (st.st_size != static_cast<off_t>(bytes.size())) return false;
  std::array<char, kChunk> buffer{};
  for (std::size_t at = 0;; at += buffer.size()) {
    const ssize_t got = read_at(fd, buffer, static_cast<off_t>(at));
    if (got < 0) return false;
    const std::string_view expected = bytes.substr(std::min(at, bytes.size()), static_cast<std::size_t>(got));
    if (expected != std::string_view(buffer.data(), static_cast<std::size_t>(got))) return false;
    // The file may have grown since it was looked at.
    if (static_cast<std::size_t>(got) < buffer.size()) return at + static_cast<std::size_t>(got) == bytes.size();
  }
}

// The copy's bytes under a hidden name of ours until it has its own. The
// hidden name is only ever removed while it leads to the file written:
// someone who may write the folder could have put another file there.
class Staging {
 public:
  static std::expected<Staging, int> create(const fs::path& folder, const fs::path& deck, mode_t mode) {
    auto lead = base::beside_staging_name("." + deck.filename().string());
    if (!lead) return std::unexpected(lead.error());
    auto file = base::StagedFile::create(folder / *lead, mode, false);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat(file->fd(), &st) != 0) return std::unexpected(errno);
    return Staging(std::move(*file), base::file_id(st));
  }
  Staging(Staging&&) noexcept = default;
  Staging& operator=(Staging&&) = delete;
  ~Staging() { forget(); }

  const fs::path& path() const { return file_.path(); }
  base::FileId id() const { return id_; }

  std::expected<void, int> write(std::string_view bytes, mode_t mode, const NamingCalls& calls) {
    if (auto given = give_mode(file_.fd(), mode); !given) return given;
    if (auto written = file_.write(bytes); !written) return written;
    if (auto flushed = flush_file(calls, file_.fd()); !flushed) return flushed;
    // Closed (a late write error shows here); the writer's lock, and with
    // it the file's number on FAT, stays until the name is settled.
    return file_.finish(false);
  }
  // The hidden name went with the file: nothing is left to remove. The
  // file stays open until `forget`, so that FAT keeps its number while
  // its name is checked.
  void renamed() { moved_ = true; }
  // Lets the file go, and removes the hidden name while it leads to the
  // file written, closed first (exFAT through FUSE removes no open file).
  // A sweep by another start leaves it meanwhile: its name says this
  // process still lives.
  void forget() {
    if (file_.path().empty()) return;
    const fs::path path = file_.path();
    file_.disown();
    if (!moved_) (void)base::remove_if_ours(path, id_);
  }

 private:
  Staging(base::StagedFile file, base::FileId id) : file_(std::move(file)), id_(id) {}

  base::StagedFile file_;
  base::FileId id_;
  bool moved_ = false;
};

enum class Way { kLink, kNoReplace, kClaim };

// Where neither a link nor a rename that may not replace can be made: the
// name is claimed by an empty file created exclusively, and the whole
// staged file renamed over that claim, while it is still ours. True:
// named; false: the name is taken.
std::expected<bool, NotWritten> name_over_claim(const Staging& staged, const fs::path& target,
                                                const NamingCalls& calls) {
  base::UniqueFd claim(
      base::open_retrying(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!claim) {
    if (errno == EEXIST) return false;
    return std::unexpected(NotWritten{errno});
  }
  struct stat st {};
  if (::fstat(claim.get(), &st) != 0) return std::unexpected(NotWritten{errno});
  const base::FileId claimed = base::file_id(st);
  if (!base::names_file(target, claimed)) return std::unexpected(NotWritten{0, true});
  if (calls.rename_over_claim(staged.path().c_str(), target.c_str()) != 0) {
    const int code = errno;
    (void)base::remove_if_ours(target, claimed);
    return std::unexpected(NotWritten{code});
  }
  return true;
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
    if (done == bytes.size()) bytes.resize(bytes.size() + kChunk);
    const ssize_t got = read_at(fd_.get(), std::span(bytes.data() + done, bytes.size() - done), static_cast<off_t>(done));
    if (got < 0) return std::unexpected(std::string(std::strerror(errno)));
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

bool holds_exactly(const fs::path& file, std::string_view bytes) {
  struct stat st {};
  base::UniqueFd fd = open_regular(file, true, st);
  return fd && holds(fd.get(), st, bytes);
}

bool copy_holds(const fs::path& copy, base::FileId id, std::string_view bytes) {
  struct stat st {};
  base::UniqueFd fd = open_regular(copy, false, st);
  return fd && base::file_id(st) == id && holds(fd.get(), st, bytes);
}

bool copy_matches_deck(const fs::path& copy, base::FileId id, const fs::path& deck) {
  struct stat copy_st {};
  struct stat deck_st {};
  base::UniqueFd ours = open_regular(copy, false, copy_st);
  if (!ours || base::file_id(copy_st) != id) return false;
  base::UniqueFd theirs = open_regular(deck, true, deck_st);
  if (!theirs || deck_st.st_size != copy_st.st_size) return false;
  std::array<char, kChunk> a{};
  std::array<char, kChunk> b{};
  for (off_t at = 0;; at += static_cast<off_t>(kChunk)) {
    const ssize_t got_a = read_at(ours.get(), a, at);
    const ssize_t got_b = read_at(theirs.get(), b, at);
    if (got_a < 0 || got_a != got_b) return false;
    if (std::memcmp(a.data(), b.data(), static_cast<std::size_t>(got_a)) != 0) return false;
    if (static_cast<std::size_t>(got_a) < kChunk) return true;
  }
}

std::expected<Written, NotWritten> write_beside(const fs::path& deck, CopyKind kind, std::string_view bytes,
                                                mode_t mode, const NamingCalls& calls) {
  const fs::path folder = deck.parent_path().empty() ? fs::path(".") : deck.parent_path();
  auto staged = Staging::create(folder, deck, mode);
  if (!staged) return std::unexpected(NotWritten{staged.error()});
  if (auto written = staged->write(bytes, mode, calls); !written) return std::unexpected(NotWritten{written.error()});

  std::optional<fs::path> named;
  Way way = Way::kLink;
  for (int n = 1; n <= kMostCopies && !named; ++n) {
    const fs::path target = copy_path(deck, kind, n);
    // link() gives the whole file its name only where no entry is, and
    // never follows a link planted at that name; a refused way is not
    // asked again.
    if (way == Way::kLink) {
      if (calls.link(staged->path().c_str(), target.c_str()) == 0) {
        named = target;
        break;
      }
      if (errno == EEXIST) continue;
      if (!links_refused(errno)) return std::unexpected(NotWritten{errno});
      way = Way::kNoReplace;
    }
    if (way == Way::kNoReplace) {
      if (calls.rename_no_replace(staged->path().c_str(), target.c_str()) == 0) {
        staged->renamed();
        named = target;
        break;
      }
      if (errno == EEXIST) continue;
      if (!no_replace_refused(errno)) return std::unexpected(NotWritten{errno});
      way = Way::kClaim;
    }
    auto claimed = name_over_claim(*staged, target, calls);
    if (!claimed) return std::unexpected(claimed.error());
    if (*claimed) {
      staged->renamed();
      named = target;
    }
  }
  if (!named) return std::unexpected(NotWritten{EEXIST});
  // Someone who may write the folder could have put another file at the
  // name since: the copy is kept only if the name leads to what was written.
  if (!base::names_file(*named, staged->id())) return std::unexpected(NotWritten{0, true});
  const base::FileId id = staged->id();
  staged->forget();
  Written result{*named, id, std::nullopt};
  if (auto synced = flush_folder(calls, folder); !synced) result.folder_not_flushed = synced.error();
  return result;
}

}  // namespace quillora::kept_copies
