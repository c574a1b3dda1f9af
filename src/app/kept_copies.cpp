#include "app/kept_copies.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unique_fd.h"

namespace quillora::app {
namespace fs = std::filesystem;

namespace {

std::string_view what_of(CopyKind kind) {
  return kind == CopyKind::kChangedOnDisk ? "changed on disk" : "unsaved edits";
}

// Far more than a user would leave unread between two starts.
constexpr std::size_t kMostRecordBytes = 1024 * 1024;

}  // namespace

fs::path kept_copy_path(const fs::path& document, CopyKind kind, int n) {
  std::string name = document.stem().string();
  name += n <= 1 ? fmt::format(" ({})", what_of(kind)) : fmt::format(" ({} {})", what_of(kind), n);
  name += document.extension().string();
  return document.parent_path() / name;
}

bool is_kept_copy(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string name(slash == std::string_view::npos ? path : path.substr(slash + 1));
  static const std::regex kShape(R"(^.+ \((unsaved edits|changed on disk)( [0-9]+)?\)(\.[^./ ]+)?$)");
  return std::regex_match(name, kShape);
}

// One line per copy, appended: two windows that go away at once each add
// theirs without reading the other's.
std::expected<void, std::string> note_kept_copy(const fs::path& record, const fs::path& copy) {
  const std::string& text = copy.native();
  if (text.find('\n') != std::string::npos) return {};
  base::UniqueFd fd(::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return std::unexpected(base::path_error(record, errno));
  if (auto written = base::write_all(fd.get(), text + "\n"); !written) {
    return std::unexpected(base::path_error(record, written.error()));
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(base::path_error(record, errno));
  return {};
}

std::vector<fs::path> take_kept_copies(const fs::path& record) {
  // Taken away under another name first: a copy noted meanwhile starts a
  // new record instead of being emptied with this one.
  fs::path taking = record;
  taking += ".taking";
  std::vector<fs::path> copies;
  if (::rename(record.c_str(), taking.c_str()) != 0 && errno != ENOENT) return copies;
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
    if (copy.is_absolute() && fs::is_regular_file(copy, error) &&
        std::ranges::find(copies, copy) == copies.end()) {
      copies.push_back(std::move(copy));
    }
  }
  return copies;
}

}  // namespace quillora::app
