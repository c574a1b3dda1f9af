/*
 * Asks where to save a deck and completes the answer, so that the path handed back carries the
 * extension even when the dialog's answer does not.
 */
#include "open/vexa_save.h"

#include "app/runtime.h"
#include "framework/core/dialogs.h"
#include "open/file_kind.h"
#include "present/atomic.h"

namespace quillora::open {
namespace fs = std::filesystem;

std::optional<fs::path> choose_vexa_save(const framework::AppHandle& app, const std::optional<std::string>& parent,
                                         const std::optional<fs::path>& folder, std::string_view name) {
  framework::FileDialog dialog;
  dialog.filters.push_back(framework::FileFilter{.name = "Vexa document", .extensions = {"vexa"}});
  dialog.file_name = present::vexa_file_name(name);
  dialog.default_extension = "vexa";
  if (parent && app.window(*parent)) dialog.parent = *parent;
  dialog.directory = folder;
  auto chosen = framework::blocking_save_file(app.dialogs(), std::move(dialog), app::stop_token(app));
  if (!chosen) return std::nullopt;
  // An ending such as ".VEXA" already counts and is kept as typed.
  if (has_extension(*chosen, "vexa")) return chosen;
  fs::path with_extension = *chosen;
  // Appended, not swapped in for an existing extension: "talk.v2" becomes "talk.v2.vexa" and keeps
  // its "v2".
  with_extension += ".vexa";
  return with_extension;
}

}  // namespace quillora::open
