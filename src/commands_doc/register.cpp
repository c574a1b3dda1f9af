#include "commands_doc/register.h"

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/runtime.h"
#include "commands_doc/documents.h"
#include "commands_doc/recent_commands.h"
#include "commands_doc/reveal.h"
#include "commands_git/window_document_path.h"
#include "recent/store.h"
#include "diagnostics/diagnostics.h"
#include "open/open.h"
#include "kept_copies/kept_copies.h"
#include "open/theme.h"

namespace quillora::commands_doc {
namespace {

using app::Outcome;
using Json = nlohmann::ordered_json;
using diagnostics::record::IpcCommand;

using app::rejected;

// A command's file, dialog and process work runs on the blocking pool, and
// the body answers with its pending outcome; work that fails there rejects
// with `prefix` and the pool's description. Everything the work needs is
// captured by value: it runs after the body has returned.
using app::on_blocking_pool;
using app::Pending;

Outcome written_or_failed(std::expected<bool, std::string> result, IpcCommand command, const FailureSink& failures) {
  if (result) return Json(*result);
  if (failures) failures(command);
  return rejected(std::move(result.error()));
}

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  return register_commands(bodies, [](IpcCommand command) {
    diagnostics::write(diagnostics::record::IpcFailure{command});
  });
}

std::expected<void, std::string> register_commands(app::CommandBodies& bodies, FailureSink failures) {
  app::Installs install;

  install(bodies.set("new_document", [failures](framework::AppHandle app, framework::Window window,
                                                std::optional<std::string> name,
                                                std::optional<std::string> content) -> Pending {
    return on_blocking_pool(app, "", [app, label = window.label(), name = std::move(name),
                                      content = std::move(content), failures] {
      return written_or_failed(create_and_open(app, label, name, content), IpcCommand::NewDocument, failures);
    });
  }));
  install(bodies.set("save_document_as", [failures](framework::AppHandle app, framework::Window window,
                                                    std::string name, std::string content) -> Pending {
    return on_blocking_pool(app, "", [app, label = window.label(), name = std::move(name),
                                      content = std::move(content), failures] {
      return written_or_failed(save_as(app, label, name, content), IpcCommand::SaveDocumentAs, failures);
    });
  }));
  // Edits that may not replace the window's deck go into a copy beside
  // it; the deck stays as it is. The window names the copy itself, unless
  // it asks while it is going (its page handed its text over to a close
  // or a quit): then the next start names it.
  install(bodies.set("keep_unsaved_copy",
                     [](framework::AppHandle app, framework::Window window, std::string content) -> app::Reply {
                       auto document = commands_git::window_document_path(app, window.label());
                       if (!document) return rejected("This window shows no deck to keep edits beside.");
                       return on_blocking_pool(app, "Failed to keep the edits: ",
                                               [app, label = window.label(), document = *document,
                                                content = std::move(content)]() -> Outcome {
                                                 const auto* desktop = app.try_state<app::Desktop>();
                                                 const bool going =
                                                     desktop != nullptr && desktop->page_states.handed_text(label);
                                                 auto kept = kept_copies::keeper_of(app).keep_edits(
                                                     document, content,
                                                     going ? kept_copies::Told::kAtNextStart
                                                           : kept_copies::Told::kInTheWindow);
                                                 if (!kept) return rejected(kept.error());
                                                 return Json(kept->string());
                                               });
                     }));
  // "Keep my edits" over a deck another program changed: the version on
  // disk is copied beside it, byte for byte, before the edits replace it.
  install(bodies.set("keep_disk_copy", [](framework::AppHandle app, framework::Window window) -> app::Reply {
    auto document = commands_git::window_document_path(app, window.label());
    if (!document) return rejected("This window shows no deck to keep a copy of.");
    return on_blocking_pool(app, "Failed to keep the version on disk: ", [app, document = *document]() -> Outcome {
      auto kept = kept_copies::keeper_of(app).keep_version_on_disk(document);
      if (!kept) return rejected(kept.error());
      return Json(kept->string());
    });
  }));
  // The copies kept since a start last named them: a window that went
  // away at once could not say where its edits went.
  install(bodies.set("desktop_kept_copies", [](framework::AppHandle app) -> Pending {
    return on_blocking_pool(app, "Failed to list the kept copies: ", [app]() -> Outcome {
      Json copies = Json::array();
      for (const auto& copy : kept_copies::keeper_of(app).take_untold()) copies.push_back(recent::path_text(copy));
      return copies;
    });
  }));
  install(bodies.set("reveal_document_in_finder", [](framework::AppHandle app, framework::Window window) -> Pending {
    auto document = commands_git::window_document_path(app, window.label());
    return on_blocking_pool(app, "reveal task failed: ", [app, document = std::move(document)]() -> Outcome {
      auto target = resolve_reveal_target(document);
      if (!target) return Json(false);
      if (auto revealed = reveal_path_in_finder(context_of(app), *target, app::stop_token(app)); !revealed) {
        return rejected(revealed.error());
      }
      return Json(true);
    });
  }));
  install(bodies.set("open_document", [](framework::AppHandle app, framework::Window window) -> Outcome {
    open::pick_and_open(app, window.label());
    return Json(nullptr);
  }));
  install(bodies.set("desktop_chooser_drops",
                     [](framework::AppHandle app, framework::Window window, bool open) -> Outcome {
                       if (auto* desktop = app.try_state<app::Desktop>()) {
                         desktop->chooser_drops.with([&](auto& labels) {
                           if (open) {
                             labels.insert(window.label());
                           } else {
                             labels.erase(window.label());
                           }
                         });
                       }
                       return Json(nullptr);
                     }));
  install(bodies.set("desktop_open_theme",
                     [](framework::AppHandle app, framework::Window window, std::string reference) -> Pending {
                       auto document = commands_git::window_document_path(app, window.label());
                       return on_blocking_pool(app, "Failed to open the theme: ",
                                               [app, document = std::move(document),
                                                reference = std::move(reference)]() -> Outcome {
                         auto target = open::theme::theme_target(document, reference);
                         if (!target) return rejected(target.error());
                         // Shown to the user already; the page hears it too.
                         if (auto opened = open::open_path(app, std::nullopt, *target); !opened) {
                           return rejected(std::move(opened.error()));
                         }
                         return Json(true);
                       });
                     }));
  // Both read or write preview snapshots of some hundreds of KB: on the
  // blocking pool, never on the thread that delivers every window's calls.
  install(bodies.set("desktop_list_recent", [](framework::AppHandle app) -> Pending {
    auto home = context_of(app).environment.get("HOME").transform([](auto home) { return std::filesystem::path(home); });
    return on_blocking_pool(app, "Failed to list recent documents: ", [app, home = std::move(home)]() -> Outcome {
      Json entries = Json::array();
      for (const auto& entry : list_recent(app, home)) entries.push_back(entry.to_json());
      return entries;
    });
  }));
  install(bodies.set("desktop_note_recent",
                     [](framework::AppHandle app, framework::Window window, std::optional<std::string> title,
                        std::optional<std::uint32_t> page_count, std::optional<std::string> preview_source,
                        std::optional<std::string> preview_image) -> Pending {
                       NotedPreview preview{std::move(title), page_count, std::move(preview_source),
                                            std::move(preview_image)};
                       return on_blocking_pool(app, "Failed to note the recent document: ",
                                               [app, label = window.label(), preview = std::move(preview)]() mutable {
                                                 return Outcome(Json(note_recent(app, label, std::move(preview))));
                                               });
                     }));
  // Both may save the list, with its flushes: on the blocking pool. The
  // checks of a recent path come first there too, as a gone document is
  // forgotten on the way.
  install(bodies.set("desktop_forget_recent", [](framework::AppHandle app, std::string path) -> Pending {
    return on_blocking_pool(app, "Failed to forget the recent document: ",
                            [app, path = std::move(path)]() -> Outcome { return app::done(forget_recent_entry(app, path)); });
  }));
  install(bodies.set("desktop_open_recent_path",
                     [](framework::AppHandle app, framework::Window window, std::string path) -> Pending {
                       return on_blocking_pool(app, "Failed to open recent document: ",
                                               [app, label = window.label(), path = std::move(path)]() -> Outcome {
                                                 auto checked = check_recent_path(app, path);
                                                 if (!checked) return rejected(checked.error());
                                                 open::open_path(app, label, *checked);
                                                 return Json(nullptr);
                                               });
                     }));
  return install.result();
}

}  // namespace quillora::commands_doc
