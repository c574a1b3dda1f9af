#include "kept_copies/record.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "base/files.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

// Far more than a user would leave unread between two starts.
constexpr std::size_t kMostRecordBytes = 1024 * 1024;

// "{device} {inode} {path}"; a line of an earlier version is the path
// alone, which is absolute and so starts with "/".
std::string line_of(const Entry& entry) {
  if (!entry.id) return entry.copy.native() + "\n";
  return fmt::format("{} {} {}\n", entry.id->device, entry.id->inode, entry.copy.native());
}

template <typename Number>
std::optional<Number> number_at(std::string_view& text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data() + text.size() || *end != ' ') return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
  return value;
}

std::optional<Entry> parse_line(std::string_view line) {
  Entry entry;
  if (!line.starts_with('/')) {
    auto device = number_at<dev_t>(line);
    auto inode = device ? number_at<ino_t>(line) : std::nullopt;
    if (!inode) return std::nullopt;
    entry.id = base::FileId{*device, *inode};
  }
  entry.copy = fs::path(std::string(line));
  if (!entry.copy.is_absolute()) return std::nullopt;
  return entry;
}

// The entry itself, not followed through a link, is a regular file of
// this user's. Which file it is cannot decide whether it is named: FAT and
// exFAT number a file anew once it has left the kernel's memory, so after
// a restart the copy written may have another number.
bool still_a_copy(const Entry& entry) {
  struct stat st {};
  return ::lstat(entry.copy.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

std::expected<HeldList, int> HeldList::hold(fs::path record) {
  const fs::path lock_path = record.native() + ".lock";
  base::UniqueFd lock(base::open_retrying(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return HeldList(std::move(record), std::move(lock));
}

std::expected<void, NoteError> HeldList::note(const Entry& entry) const {
  if (entry.copy.native().find('\n') != std::string::npos) return std::unexpected(NoteError::kLineFeed);
  base::UniqueFd fd(
      base::open_retrying(record_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(NoteError::kUnwritable);
  if (!base::write_all(fd.get(), line_of(entry)) || ::fsync(fd.get()) != 0) {
    return std::unexpected(NoteError::kUnwritable);
  }
  return {};
}

std::expected<std::vector<Entry>, std::string> HeldList::entries() const {
  auto text = base::read_private_file(record_, kMostRecordBytes);
  if (!text) {
    if (text.error().not_found()) return std::vector<Entry>{};
    return std::unexpected(text.error().message);
  }
  std::vector<Entry> found;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    if (auto entry = parse_line(std::string_view(*text).substr(start, end - start))) found.push_back(std::move(*entry));
    start = end + 1;
  }
  return found;
}

// The list lies in the application's private folder: no one else can
// have put anything at its name.
void HeldList::remove() const { (void)::unlink(record_.c_str()); }

std::expected<void, NoteError> note(const fs::path& record, const fs::path& copy, std::optional<base::FileId> id) {
  auto held = HeldList::hold(record);
  if (!held) return std::unexpected(NoteError::kUnwritable);
  return held->note(Entry{copy, id});
}

std::vector<fs::path> take(const fs::path& record, const Taking& taking) {
  std::vector<fs::path> copies;
  auto held = HeldList::hold(record);
  if (!held) {
    if (taking.unreadable) taking.unreadable(fmt::format("{}: {}", record.string(), std::strerror(held.error())));
    return copies;
  }
  auto entries = held->entries();
  if (!entries) {
    if (taking.unreadable) taking.unreadable(entries.error());
    return copies;
  }
  for (const Entry& entry : *entries) {
    if (std::ranges::find(copies, entry.copy) != copies.end() || !still_a_copy(entry)) continue;
    if (taking.withdrawn && taking.withdrawn(entry)) continue;
    copies.push_back(entry.copy);
  }
  held->remove();
  return copies;
}

}  // namespace quillora::kept_copies
