/*
 * Creates a new deck or saves one under another name: both ask for a path, write the file
 * atomically, and then open it. The order matters, since a failed write returns its error before
 * anything is opened. False means that no path was chosen, which is not an error. The dialog
 * starts in the folder of the window's document, if there is one.
 */
#include "commands_doc/documents.h"

#include <fmt/format.h>
#include <unistd.h>

#include "app/desktop.h"
#include "base/staging.h"
#include "base/text.h"
#include "commands_git/window_document_path.h"
#include "open/open.h"
#include "open/vexa_save.h"
#include "present/atomic.h"

namespace quillora::commands_doc {
namespace fs = std::filesystem;

std::optional<fs::path> folder_for_window(const framework::AppHandle& app, const std::optional<std::string>& label) {
  if (!label) return std::nullopt;
  auto document = commands_git::window_document_path(app, *label);
  if (!document || !document->has_parent_path()) return std::nullopt;
  return document->parent_path();
}

std::string write_tag(const framework::AppHandle& app, std::string_view prefix) {
  auto* desktop = app.try_state<app::Desktop>();
  // The counter tells apart writes within one process, the process id those of two running copies:
  // "new-7-4321". Without a Desktop the number is 0.
  std::uint64_t n = desktop != nullptr ? desktop->next_tag() : 0;
  return fmt::format("{}-{}-{}", prefix, n, ::getpid());
}

std::expected<bool, std::string> create_and_open(const framework::AppHandle& app,
                                                 const std::optional<std::string>& label,
                                                 const std::optional<std::string>& name,
                                                 const std::optional<std::string>& content) {
  auto path =
      open::choose_vexa_save(app, label, folder_for_window(app, label), name.value_or(std::string(kNewDeckName)));
  if (!path) return false;
  // Content that is present but empty is written as it is; just absent content gets the starter
  // text.
  std::string_view text = content ? std::string_view(*content) : kNewDeckText;
  if (auto written = present::write_atomic(*path, text, write_tag(app, "new"), app.try_state<base::StagingJournal>()); !written) {
    return std::unexpected(written.error());
  }
  open::open_path(app, label, *path);
  return true;
}

std::expected<bool, std::string> save_as(const framework::AppHandle& app, const std::string& label,
                                         std::string_view name, std::string_view content) {
  // Save As is often the way out of a folder that just refused a save (gone,
  // read-only, no permission): the dialog then starts in its default place.
  auto folder = folder_for_window(app, label);
  // Asks the system at this moment instead of trusting the path; a folder that is gone fails the
  // test as well.
  if (folder && ::access(folder->c_str(), W_OK) != 0) folder.reset();
  auto path = open::choose_vexa_save(app, label, folder, name);
  if (!path) return false;
  if (auto written = present::write_atomic(*path, content, write_tag(app, "saveas"), app.try_state<base::StagingJournal>()); !written) {
    return std::unexpected(written.error());
  }
  // Passes no window label, unlike `create_and_open`, which hands its own on.
  open::open_path(app, std::nullopt, *path);
  return true;
}

}  // namespace quillora::commands_doc
