#include "commands_doc/recent_commands.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "app/desktop.h"
#include "app/menu_refresh.h"
#include "base/files.h"
#include "commands_git/window_document_path.h"
#include "recent/previews.h"
#include "recent/store.h"

namespace quillora::commands_doc {
namespace fs = std::filesystem;

std::expected<void, std::string> forget_recent_entry(const framework::AppHandle& app, const fs::path& path) {
  std::expected<void, std::string> saved;
  if (auto* desktop = app.try_state<app::Desktop>()) {
    // The file is written in this writer's turn, so saves follow the
    // changes in order; readers meanwhile see the list as it was, and the
    // new one once saved.
    auto turn = desktop->recent.write();
    recent::RecentList next = turn.current();
    recent::forget(next, path);
    if (desktop->recent_file) saved = recent::save(*desktop->recent_file, next);
    if (desktop->previews_dir) recent::previews::forget(*desktop->previews_dir, path);
    turn.publish(std::move(next));
  }
  app::request_menu_refresh(app);
  if (!saved) return std::unexpected(fmt::format("{}: {}", recent::kNotSaved, saved.error()));
  return {};
}

std::vector<recent::RecentEntry> list_recent(const framework::AppHandle& app, const std::optional<fs::path>& home) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return {};
  return recent::list_entries(*desktop->recent.read(), desktop->previews_dir, home);
}

std::optional<std::uint64_t> modified_ms(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || info.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000 +
         static_cast<std::uint64_t>(info.st_mtim.tv_nsec) / 1'000'000;
}

bool note_recent(const framework::AppHandle& app, const std::string& label, NotedPreview preview) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr) return false;
  auto document = commands_git::window_document_path(app, label);
  if (!document || !desktop->previews_dir) return false;
  recent::previews::Snapshot snapshot{
      .path = recent::path_text(*document),
      .title = std::move(preview.title),
      .page_count = preview.page_count,
      .modified_ms = modified_ms(*document),
      .preview_source = std::move(preview.preview_source),
      .preview_image = std::move(preview.preview_image),
  };
  // In a writer's turn: a prune of another writer must not remove the
  // snapshot of a path this store still sees listed.
  auto turn = desktop->recent.write();
  auto stored = recent::previews::store(*desktop->previews_dir, turn.current(), snapshot);
  return stored && *stored;
}

std::expected<fs::path, std::string> check_recent_path(const framework::AppHandle& app, const std::string& text) {
  const fs::path path(text);
  if (!path.is_absolute()) return std::unexpected(std::string(kRecentNotAbsolute));
  auto* desktop = app.try_state<app::Desktop>();
  bool listed = desktop != nullptr && std::ranges::any_of(*desktop->recent.read(), [&](const fs::path& entry) {
    return base::same_path(entry, path);
  });
  if (!listed) return std::unexpected(std::string(kRecentNotListed));
  std::error_code error;
  if (!fs::is_regular_file(path, error)) {
    // The document is gone either way; a list that could not be saved is
    // said too, or it would come back at the next start unannounced.
    if (auto forgotten = forget_recent_entry(app, path); !forgotten) {
      return std::unexpected(fmt::format("{}\n{}", kRecentGone, forgotten.error()));
    }
    return std::unexpected(std::string(kRecentGone));
  }
  return path;
}

}  // namespace quillora::commands_doc
