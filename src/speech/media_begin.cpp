#include <sys/stat.h>

#include <memory>
#include <utility>

#include "app/desktop.h"
#include "base/text.h"
#include "framework/core/dialogs.h"
#include "speech/media.h"

namespace quillora::speech::media {

namespace {

base::Context context_of(const framework::AppHandle& app) {
  if (const auto* registered = app.valid() ? app.try_state<base::Context>() : nullptr) return *registered;
  return base::Context::from_process();
}

// The export's private folder, made while the table's lock is held so that
// no other request sees the placeholder turn into an export half-way.
std::expected<std::shared_ptr<Export>, Error> prepare(const framework::AppHandle& app, const base::Context& context,
                                                      const Begin& begun, fs::path encoder,
                                                      const std::optional<fs::path>& answer) {
  if (!answer) return nullptr;  // dismissed
  auto destination = destination_of(*answer);
  if (!destination) return nullptr;  // a URL that names no local file counts as dismissed
  if (!destination_writable(*destination)) return std::unexpected(error("save"));
  auto* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr;
  if (desktop == nullptr) return std::unexpected(error("internal"));
  fs::path folder = temporary_root(context.environment) / folder_name(desktop->next_tag(), begun.id);
  if (::mkdir(folder.c_str(), 0700) != 0 || ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected(error("internal"));
  }
  return std::make_shared<Export>(std::move(folder), std::move(*destination), std::move(encoder), begun.format);
}

}  // namespace

app::Pending begin(const framework::AppHandle& app, const framework::Window& window, Begin begun) {
  base::Promise<Outcome> answered;
  app::Pending pending = answered.future();
  auto refuse = [&](Error value) {
    answered.set(Outcome(std::unexpected(std::move(value))));
    return std::move(pending);
  };

  auto formed = key(window.label(), begun.id);
  if (!formed) return refuse(formed.error());
  base::Context context = context_of(app);
  auto found = encoder(context);
  if (!found) return refuse(error("encoder"));

  framework::FileDialog dialog;
  const std::string ext(extension(begun.format));
  dialog.filters.push_back(framework::FileFilter{base::ascii_upper(ext), {ext}});
  dialog.file_name = suggested_file_name(begun.name, begun.format);
  dialog.parent = window.label();
  // Beside the deck, not in whatever folder the application started in.
  if (auto* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr) {
    if (auto deck = desktop->sessions.path_of(window.label()); deck && deck->has_parent_path()) {
      dialog.directory = deck->parent_path();
    }
  }

  Stages& table = stages_of(app);
  auto token = table.reserve(*formed);
  if (!token) return refuse(token.error());

  // No thread waits while the user chooses: the answer settles the call.
  auto promise = std::make_shared<base::Promise<Outcome>>(std::move(answered));
  app.dialogs().save_file(
      std::move(dialog),
      [app, &table, key = std::move(*formed), token = *token, begun = std::move(begun), context = std::move(context),
       encoder = std::move(*found), promise](std::optional<fs::path> answer) mutable {
        auto settled = table.settle(key, token, [&] { return prepare(app, context, begun, encoder, answer); });
        if (!settled) {
          promise->set(Outcome(std::unexpected(std::move(settled.error()))));
        } else {
          promise->set(Outcome(*settled ? nlohmann::ordered_json(true) : nlohmann::ordered_json(nullptr)));
        }
      });
  // A dialog service that drops its answer leaves the call with nothing to
  // say but that the dialog failed.
  return std::move(pending).map([](base::Future<Outcome>::Result result) -> Outcome {
    if (!result) return std::unexpected(error("internal"));
    return std::move(*result);
  });
}

}  // namespace quillora::speech::media
