/*
 * Binds three command names to small bodies that pass their arguments on to the diagnostics
 * functions and answer null on success.
 */
#include "diagnostics/register.h"

#include "app/runtime.h"
#include "diagnostics/commands.h"
#include "diagnostics/reader.h"

namespace quillora::diagnostics {

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  app::Installs install;
  install(bodies.set("open_diagnostics_folder", [](framework::AppHandle app) -> app::Pending {
    // Opening the folder runs on the blocking pool. The stop token is fetched before the job is
    // handed over and then moved into the call.
    return app::on_blocking_pool(app, "", [stop = app::stop_token(app)]() -> app::Outcome {
      auto result = open_folder(base::Context::from_process(), std::move(stop));
      if (!result) return std::unexpected(result.error());
      return nullptr;
    });
  }));
  install(bodies.set("diagnostics_report", [](framework::Window window, record::PageReport page) -> app::Outcome {
    // The label comes from the calling window, not from the page's payload.
    report(window.label(), std::move(page));
    return nullptr;
  }));
  install(bodies.set("diagnostics_heartbeat", [](framework::Window window, record::Heartbeat beat) -> app::Outcome {
    heartbeat(window.label(), beat);
    return nullptr;
  }));
  return install.result();
}

}  // namespace quillora::diagnostics
