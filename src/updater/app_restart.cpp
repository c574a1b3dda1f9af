#include "updater/app_restart.h"

#include <unistd.h>

#include "app/desktop.h"
#include "app/page_hand_over.h"
#include "app/runtime.h"

namespace quillora::updater {

namespace fs = std::filesystem;

std::shared_ptr<AppRestart> AppRestart::of(const framework::AppHandle& app) {
  const auto* context = app.valid() ? app.try_state<base::Context>() : nullptr;
  return std::make_shared<AppRestart>(app, context != nullptr ? context->tools : base::ToolPaths::platform());
}

std::atomic<bool>& AppRestart::quitting() { return app_.state<app::Desktop>().quitting; }

std::vector<fs::path> AppRestart::open_documents() {
  return app_.state<app::Desktop>().sessions.with_locked([](const session::SessionTable::Map& sessions) {
    std::vector<fs::path> paths;
    paths.reserve(sessions.size());
    for (const auto& [label, session] : sessions) paths.push_back(session.path());
    return paths;
  });
}

std::expected<void, std::string> AppRestart::schedule_relaunch(const fs::path& bundle,
                                                               const std::vector<fs::path>& documents) {
  auto started = base::spawn_detached(relaunch_command(tools_, static_cast<long>(::getpid()), bundle, documents));
  if (!started) return std::unexpected(started.error().text);
  return {};
}

void AppRestart::shut_down() { shut_down_requested_.store(true, std::memory_order_release); }

void AppRestart::begin_requested_shut_down() {
  if (!shut_down_requested_.load(std::memory_order_acquire)) return;
  // The restart hands over as a quit does, without holding the main thread
  // while the pages answer; a page that could not write its edits calls it
  // off, and its later word ends the application as a quit. The hosts stop
  // before the exit.
  app::end_application(app_, [app = app_] {
    if (auto* desktop = app.try_state<app::Desktop>()) {
      if (desktop->mcp) desktop->mcp->shutdown();
      session::stop_all(desktop->sessions.take_all());
    }
  });
}

}  // namespace quillora::updater
