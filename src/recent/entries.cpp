/*
 * Joins the recent list with the stored preview snapshots into the records the page receives.
 * list_entries loads the snapshots once, finds the one for each path and has describe merge the
 * two; to_json then writes the record. A path without a snapshot still gets an entry, made from
 * the path alone.
 */
#include "recent/entries.h"

namespace quillora::recent {
namespace fs = std::filesystem;

base::ordered_json RecentEntry::to_json() const {
  base::ordered_json object = base::ordered_json::object();
  object["path"] = path;
  object["name"] = name;
  object["place"] = place;
  object["modifiedMs"] = modified_ms ? base::ordered_json(*modified_ms) : base::ordered_json(nullptr);
  if (title) object["title"] = *title;
  if (page_count) object["pageCount"] = *page_count;
  if (preview_source) object["previewSource"] = *preview_source;
  if (preview_image) object["previewImage"] = *preview_image;
  return object;
}

RecentEntry describe(const fs::path& path, const previews::Snapshot* snapshot, const std::optional<fs::path>& home) {
  RecentEntry entry;
  entry.path = path_text(path);
  entry.name = path_text(path.filename());
  // The parent of "/" is "/" itself, so the root gets no place.
  if (path.has_parent_path() && path.parent_path() != path) entry.place = shown_place(path.parent_path(), home);
  if (snapshot != nullptr) {
    entry.modified_ms = snapshot->modified_ms;
    entry.title = snapshot->title;
    entry.page_count = snapshot->page_count;
    entry.preview_source = snapshot->preview_source;
    entry.preview_image = snapshot->preview_image;
  }
  return entry;
}

std::vector<RecentEntry> list_entries(const RecentList& list, const std::optional<fs::path>& previews_dir,
                                      const std::optional<fs::path>& home) {
  // This must outlive the loop, since find returns pointers into it. Without a previews folder it
  // is empty and find gives null for each path.
  previews::Loaded loaded = previews_dir ? previews::load(*previews_dir, list) : previews::Loaded{};
  std::vector<RecentEntry> entries;
  entries.reserve(list.size());
  for (const auto& path : list) entries.push_back(describe(path, previews::find(loaded, path), home));
  return entries;
}

}  // namespace quillora::recent
