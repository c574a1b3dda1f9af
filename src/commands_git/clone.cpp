/*
 * Clones a repository into a folder the user picks and opens the document the clone reports, if
 * any. git_clone checks the address, shows the dialog and returns a pending answer. A cancelled
 * dialog or the end of clone_into on the blocking pool settles that answer through one shared
 * promise.
 */
#include "commands_git/clone.h"

#include <memory>

#include "app/runtime.h"
#include "commands_git/repository.h"
#include "commands_git/window_runs.h"
#include "git/clone.h"
#include "git/ops.h"
#include "open/open.h"

namespace quillora::commands_git {

namespace {

using Json = nlohmann::ordered_json;

app::Outcome clone_into(const framework::AppHandle& app, const std::string& label, const std::string& url,
                          const std::filesystem::path& parent) {
  // The temporary WindowRun lives until the end of this statement, so it spans the whole clone.
  auto cloned = git::ops::clone_repo(WindowRun(app, label).git(), url, parent, network_of(app));
  if (!cloned) return std::unexpected(Json(cloned.error()));
  if (cloned->opened_document) open::open_path(app, label, *cloned->opened_document);
  return git::ops::to_json(*cloned);
}

}  // namespace

app::Reply git_clone(const framework::AppHandle& app, const std::string& label, const std::string& url) {
  // Checked before the dialog, so a refused address never makes the user choose a folder.
  auto validated = git::ops::validate_remote_url(url);
  if (!validated) return app::Outcome(std::unexpected(Json(validated.error())));

  auto promise = std::make_shared<base::Promise<app::Outcome>>();
  app::Pending answer = promise->future();
  framework::FileDialog dialog;
  dialog.parent = label;
  app.dialogs().pick_folder(std::move(dialog), [app, label, url = std::move(*validated),
                                                promise](std::optional<std::filesystem::path> chosen) {
    // Cancelling answers null, not an error.
    if (!chosen) {
      promise->set(app::Outcome(Json(nullptr)));
      return;
    }
    app::on_blocking_pool(app, "git clone task failed: ", [app, label, url, parent = std::move(*chosen)] {
      // Work that failed on the pool settles the promise here too, so the page is not left
      // waiting.
      return clone_into(app, label, url, parent);
    }).then([promise](base::Future<app::Outcome>::Result result) { promise->set(std::move(result)); });
  });
  return answer;
}

}  // namespace quillora::commands_git
