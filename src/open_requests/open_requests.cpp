#include "open_requests/open_requests.h"

#include <cerrno>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "base/process.h"
#include "open/file_kind.h"
#include "open/open.h"

namespace quillora::open_requests {

void open_paths(const framework::AppHandle& app, const std::optional<std::string>& label,
                std::vector<std::filesystem::path> paths) {
  if (paths.empty()) return;
  bool claimed = app::window_startup::claim_open(app, label);
  // Opening starts a host and waits for it: blocking work, which quitting
  // stops and waits for before the application's state goes.
  app::start_blocking(
      app,
      [app, label, paths = std::move(paths), claimed] {
        for (const auto& path : paths) open::open_path(app, label, path);
        if (claimed) app::window_startup::finish_open(app);
      },
      // No thread: nothing opens, and "main" must not wait for it.
      [app, claimed] {
        if (claimed) app::window_startup::finish_open(app);
        app::report(app, base::error_text(EAGAIN));
      });
}

void open_dropped_documents(const framework::AppHandle& app, const std::string& label,
                            const std::vector<std::filesystem::path>& paths) {
  if (app::is_presenter_console(label)) return;
  auto* desktop = app.try_state<app::Desktop>();
  bool chooser = desktop != nullptr && desktop->chooser_drops.with([&](const auto& set) { return set.contains(label); });
  std::vector<std::filesystem::path> kept;
  for (const auto& path : paths) {
    open::OpenFileKind kind = open::classify_open_path(path);
    if (kind == open::OpenFileKind::Unsupported) continue;
    if (chooser || open::opens_directly(kind)) kept.push_back(path);
  }
  open_paths(app, label, std::move(kept));
}

}  // namespace quillora::open_requests
