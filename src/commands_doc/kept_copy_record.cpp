/*
 * Reads a deck's bytes and hands them to the writer that also keeps unsaved edits, and lists kept
 * copies in a record whose place follows from the recent-list file.
 */
#include "commands_doc/kept_copy_record.h"

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/kept_copies.h"
#include "base/files.h"
#include "commands_doc/unsaved_copy.h"

namespace quillora::commands_doc {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> keep_disk_copy(const fs::path& document) {
  base::ReadOptions options;
  options.regular_only = true;
  // The whole deck is read before the copy is begun, so a failed read leaves no new file beside
  // it.
  auto bytes = base::read_file(document, options);
  if (!bytes) {
    return std::unexpected(fmt::format("The version on disk could not be read to keep it: {}", bytes.error().message));
  }
  return keep_unsaved_copy(document, *bytes, app::CopyKind::kChangedOnDisk);
}

std::optional<fs::path> kept_copies_record(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<app::Desktop>();
  // Without a recent-list file there is no place for the record: noting is then skipped and taking
  // gives an empty list.
  if (desktop == nullptr || !desktop->recent_file) return std::nullopt;
  return desktop->recent_file->parent_path() / "kept-copies";
}

void note_copy(const framework::AppHandle& app, const fs::path& copy) {
  if (auto record = kept_copies_record(app)) (void)app::note_kept_copy(*record, copy);
}

std::vector<fs::path> take_noted_copies(const framework::AppHandle& app) {
  auto record = kept_copies_record(app);
  return record ? app::take_kept_copies(*record) : std::vector<fs::path>{};
}

}  // namespace quillora::commands_doc
