#include "commands_doc/unsaved_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/files.h"
#include "base/staging.h"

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

std::expected<fs::path, int> write_copy_beside(const fs::path& deck, const std::function<fs::path(int)>& name,
                                               std::string_view bytes) {
  const fs::path folder = deck.parent_path().empty() ? fs::path(".") : deck.parent_path();
  // The deck's readers, no more: a private deck's copy is private too. A
  // deck that is gone leaves the usual default.
  struct stat st {};
  const bool has_mode = ::stat(deck.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  auto lead = base::beside_staging_name("." + deck.filename().string());
  if (!lead) return std::unexpected(lead.error());
  auto staged = base::StagedFile::create(folder / *lead, has_mode ? st.st_mode & 0777 : 0666, has_mode);
  if (!staged) return std::unexpected(staged.error());
  if (auto written = staged->write(bytes); !written) return std::unexpected(written.error());
  if (auto finished = staged->finish(); !finished) return std::unexpected(finished.error());
  for (int n = 1; n <= kMostCopies; ++n) {
    const fs::path target = name(n);
    // link() gives the whole file its name only where no entry is, and
    // never follows a link planted at that name.
    if (::link(staged->path().c_str(), target.c_str()) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    staged->discard();
    if (auto synced = base::sync_folder(folder); !synced) return std::unexpected(synced.error());
    return target;
  }
  return std::unexpected(EEXIST);
}

std::expected<fs::path, std::string> keep_unsaved_copy(const fs::path& document, std::string_view content,
                                                       app::CopyKind kind) {
  auto kept = write_copy_beside(document, [&](int n) { return app::kept_copy_path(document, kind, n); }, content);
  if (!kept) return std::unexpected(cannot_keep(document, kept.error(), kind));
  return *kept;
}

}  // namespace quillora::commands_doc
