#include "kept_copies/record.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/staging.h"
#include "base/unique_fd.h"

namespace quillora::kept_copies {
namespace fs = std::filesystem;

namespace {

// Far more than a user would leave unread between two starts.
constexpr std::size_t kMostRecordBytes = 1024 * 1024;

}  // namespace

std::expected<void, NoteError> note(const fs::path& record, const fs::path& copy) {
  const std::string& text = copy.native();
  if (text.find('\n') != std::string::npos) return std::unexpected(NoteError::kLineFeed);
  base::UniqueFd fd(
      base::open_retrying(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(NoteError::kUnwritable);
  if (!base::write_all(fd.get(), text + "\n") || ::fsync(fd.get()) != 0) {
    return std::unexpected(NoteError::kUnwritable);
  }
  return {};
}

std::vector<fs::path> take(const fs::path& record) {
  // Taken away under a name of this taker's own first: a copy noted
  // meanwhile starts a new list instead of being emptied with this one,
  // and a second start taking at the same moment finds no list at all
  // (with one shared name, it could read this one's before it went).
  const fs::path taking = record.parent_path() / base::staging_name("." + record.filename().string() + ".taking-", "");
  std::vector<fs::path> copies;
  if (::rename(record.c_str(), taking.c_str()) != 0) return copies;
  auto text = base::read_private_file(taking, kMostRecordBytes);
  ::unlink(taking.c_str());
  if (!text) return copies;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    fs::path copy(text->substr(start, end - start));
    start = end + 1;
    std::error_code error;
    if (copy.is_absolute() && fs::is_regular_file(copy, error) && std::ranges::find(copies, copy) == copies.end()) {
      copies.push_back(std::move(copy));
    }
  }
  return copies;
}

}  // namespace quillora::kept_copies
