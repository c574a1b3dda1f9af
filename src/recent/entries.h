#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "recent/previews.h"
#include "recent/store.h"

namespace quillora::recent {

// One recent document as the page receives it.
struct RecentEntry {
  std::string path{};
  std::string name{};
  std::string place{};
  // Always written; null without a snapshot time.
  std::optional<std::uint64_t> modified_ms{};
  std::optional<std::string> title{};
  std::optional<std::uint32_t> page_count{};
  std::optional<std::string> preview_source{};
  std::optional<std::string> preview_image{};

  // {"path", "name", "place", "modifiedMs", then the snapshot members that
  // are present}, in that order.
  [[nodiscard]] base::ordered_json to_json() const;
  bool operator==(const RecentEntry&) const = default;
};

// The entry of `path` with `snapshot` (the one stored for exactly this
// path, or none); the snapshot's own path member is not used.
RecentEntry describe(const std::filesystem::path& path, const previews::Snapshot* snapshot,
                     const std::optional<std::filesystem::path>& home);

// Every listed path, in list order, with its snapshot when `previews_dir`
// is given. Reads files: call it on a copy of the list, without its lock.
std::vector<RecentEntry> list_entries(const RecentList& list,
                                      const std::optional<std::filesystem::path>& previews_dir,
                                      const std::optional<std::filesystem::path>& home);

}  // namespace quillora::recent
