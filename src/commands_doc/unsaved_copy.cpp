#include "commands_doc/unsaved_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/unique_fd.h"

namespace quillora::commands_doc {
namespace fs = std::filesystem;

namespace {

// Enough for every copy a user would keep; past it something is wrong.
constexpr int kMostCopies = 100;

std::string cannot_keep(const fs::path& document, int code, app::CopyKind kind = app::CopyKind::kUnsavedEdits) {
  return fmt::format("{} could not be kept beside {} ({}).",
                     kind == app::CopyKind::kChangedOnDisk ? "The version on disk" : "Your edits",
                     document.filename().string(), std::strerror(code));
}

}  // namespace

fs::path unsaved_copy_path(const fs::path& document, int n) {
  return app::kept_copy_path(document, app::CopyKind::kUnsavedEdits, n);
}

std::expected<fs::path, std::string> keep_unsaved_copy(const fs::path& document, std::string_view content,
                                                       app::CopyKind kind) {
  for (int n = 1; n <= kMostCopies; ++n) {
    fs::path target = app::kept_copy_path(document, kind, n);
    base::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(cannot_keep(document, errno, kind));
    }
    auto written = base::write_all(fd.get(), content);
    int code = written ? (::fsync(fd.get()) == 0 ? 0 : errno) : written.error();
    if (code != 0) {
      fd.reset();
      ::unlink(target.c_str());
      return std::unexpected(cannot_keep(document, code, kind));
    }
    return target;
  }
  return std::unexpected(cannot_keep(document, EEXIST, kind));
}

}  // namespace quillora::commands_doc
