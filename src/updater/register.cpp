#include "updater/register.h"

#include <memory>

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/page_hand_over.h"
#include "app/runtime.h"
#include "updater/app_restart.h"
#include "updater/restart.h"

namespace quillora::updater {

namespace {

using app::Outcome;
using Json = nlohmann::ordered_json;

std::shared_ptr<app::UpdaterBackend> updater_of(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<app::Desktop>();
  return desktop != nullptr ? desktop->updater : nullptr;
}

using app::rejected;

// Runs `work` on the blocking pool with a restart host; the answer is
// settled on the main thread and the shutdown `work` asked for starts only
// after it, so the page hears the answer before the application ends.
template <class F>
app::Pending answer_then_shut_down(const framework::AppHandle& app, std::string prefix, F work) {
  auto host = AppRestart::of(app);
  auto answered = std::make_shared<base::Promise<Outcome>>();
  app::Pending answer = answered->future();
  app::on_blocking_pool(app, std::move(prefix), [host, work = std::move(work)]() mutable { return work(*host); })
      .then([app, host, answered](base::Future<Outcome>::Result result) {
        auto settle = [host, answered, result = std::move(result)]() mutable {
          answered->set(std::move(result));
          host->begin_requested_shut_down();
        };
        if (!app.run_on_main(settle)) settle();
      });
  return answer;
}

// After "pagehide": the flush wait, the install, the settled event, and on
// "ready" the restart. Each stage that dies rejects with its own text.
Outcome install_and_restart(const framework::AppHandle& app, const std::shared_ptr<app::UpdaterBackend>& updater,
                            RestartHost& host) {
  // Each page's answer, and the save it started, before the checkout is
  // built; a page that could not write its edits keeps them, and the
  // restart's own hand-over asks it again.
  (void)app::pages_let_go(app, app::page_holds::Held::None);
  if (app::stop_token(app).stop_requested()) {
    return rejected("Flush wait interrupted: the application is quitting");
  }
  std::expected<app::DesktopUpdateStatus, std::string> installed;
  try {
    if (!updater) throw std::runtime_error("the updater is not set up");
    installed = updater->install();
  } catch (const std::exception& error) {
    return rejected(fmt::format("Update install task failed: {}", error.what()));
  }
  app::host_events::dispatch_all(app, app::host_events::kUpdateSettled);
  if (!installed) return rejected(std::move(installed.error()));
  if (installed->phase == app::UpdatePhase::Ready) {
    if (auto restarted = restart_into_update(*updater, host); !restarted) installed->error = restarted.error();
  }
  return to_json(*installed);
}

}  // namespace

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("desktop_check_update", [](framework::AppHandle app) -> app::Reply {
    auto updater = updater_of(app);
    // The check runs git, which may take as long as the network does.
    return app::on_blocking_pool(app, "Update check task failed: ", [updater]() -> Outcome {
      if (!updater) throw std::runtime_error("the updater is not set up");
      return to_json(updater->check());
    });
  }));
  install(bodies.set("desktop_install_update", [](framework::AppHandle app) -> app::Reply {
    // The pages save what they hold before the checkout is built.
    app::ask_pages(app);
    auto updater = updater_of(app);
    return answer_then_shut_down(app, "Update install task failed: ", [app, updater](RestartHost& host) {
      return install_and_restart(app, updater, host);
    });
  }));
  install(bodies.set("desktop_restart_app", [](framework::AppHandle app) -> app::Reply {
    auto updater = updater_of(app);
    // The target is read back from disk before the relaunch: not on a task worker.
    return answer_then_shut_down(app, "Restart task failed: ", [updater](RestartHost& host) -> Outcome {
      if (!updater) throw std::runtime_error("the updater is not set up");
      if (auto restarted = restart_into_update(*updater, host); !restarted) return rejected(restarted.error());
      return Json(nullptr);
    });
  }));
  return install.result();
}

}  // namespace quillora::updater
