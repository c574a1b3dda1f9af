/*
 * Resolves a path to its canonical form, then picks the way in by what classify_open_path makes of
 * it: conversion, package import, or opening as a document. The dialog route ends in the same
 * place, since pick_and_open runs pick on a blocking thread and hands the choice to open_path.
 * Until the Desktop state exists, paths collect in PendingOpens instead.
 */
#include <cstring>
#include <cerrno>

#include "app/app_state.h"
#include "app/desktop.h"
#include "app/host_events.h"
#include "app/runtime.h"
#include "base/process.h"
#include "base/text.h"
#include "open/document.h"
#include "open/file_kind.h"
#include "open/import.h"
#include "open/open.h"

namespace quillora::open {

std::expected<void, std::string> open_path(const framework::AppHandle& app, const std::optional<std::string>& label,
                                           const std::filesystem::path& path) {
  auto* desktop = app.try_state<app::Desktop>();
  // The path is queued as given, neither resolved nor classified, and the answer is success, so a
  // caller cannot tell a queued path from an opened one.
  if (desktop == nullptr) {
    if (auto* pending = app.try_state<app::PendingOpens>()) pending->paths.lock()->push_back(path);
    return {};
  }
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::canonical(path, error);
  // canonical fails for a path that does not exist, so a missing file ends here, before any kind
  // is chosen.
  if (error) return reported(app, base::decode_lossy(path.native()) + ": " + std::strerror(error.value()));
  switch (classify_open_path(canonical)) {
    case OpenFileKind::Markdown:
    case OpenFileKind::Beamer:
    case OpenFileKind::HtmlSlides:
      if (auto converted = import::convert_and_open(app, label, canonical); !converted) {
        return reported(app, std::move(converted.error()));
      }
      return {};
    case OpenFileKind::Presentation:
    case OpenFileKind::Pdf:
      if (auto imported = import::import_package_path(app, label, canonical); !imported) {
        return reported(app, std::move(imported.error()));
      }
      return {};
    // Unsupported files are not turned away here; they go on to open_document_path just as decks
    // and packages do.
    case OpenFileKind::Document:
    case OpenFileKind::Package:
    case OpenFileKind::Unsupported: break;
  }
  return open_document_path(app, *desktop, label, canonical);
}

std::optional<std::filesystem::path> pick(const framework::AppHandle& app, const std::optional<std::string>& parent) {
  framework::FileDialog dialog;
  framework::FileFilter filter{.name = "Vexa document", .extensions = {}};
  for (const auto& [extension, kind] : kOpenableExtensions) filter.extensions.emplace_back(extension);
  dialog.filters.push_back(std::move(filter));
  // The label may name a window that has closed since, so the dialog gets a parent only while that
  // window exists.
  if (parent && app.window(*parent)) dialog.parent = *parent;
  // Where the save dialogs start too: beside the window's deck.
  if (const auto* desktop = app.try_state<app::Desktop>(); desktop != nullptr && parent) {
    // A bare file name has no parent path, and the dialog's directory then stays unset.
    if (auto document = desktop->sessions.path_of(*parent); document && document->has_parent_path()) {
      dialog.directory = document->parent_path();
    }
  }
  return framework::blocking_pick_file(app.dialogs(), std::move(dialog), app::stop_token(app));
}

void pick_and_open(const framework::AppHandle& app, const std::optional<std::string>& label) {
  // The work outlives this call, so app and label are captured by value. The last callback runs
  // when no thread could be started.
  app::start_blocking(
      app,
      [app, label] {
        if (auto chosen = pick(app, label)) open_path(app, label, *chosen);
      },
      [app] { app::report(app, base::error_text(EAGAIN)); });
}

}  // namespace quillora::open
