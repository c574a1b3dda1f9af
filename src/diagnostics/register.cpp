#include "diagnostics/register.h"

#include "app/runtime.h"
#include "diagnostics/commands.h"
#include "diagnostics/reader.h"

namespace quillora::diagnostics {

std::expected<void, std::string> register_commands(shell::CommandBodies& bodies) {
  shell::Installs install;
  install(bodies.set("open_diagnostics_folder", [](framework::AppHandle app) -> shell::Pending {
    return shell::on_blocking_pool(app, "", [stop = shell::stop_token(app)]() -> shell::Outcome {
      auto result = open_folder(base::Context::from_process(), std::move(stop));
      if (!result) return std::unexpected(result.error());
      return nullptr;
    });
  }));
  install(bodies.set("diagnostics_report", [](framework::Window window, record::PageReport page) -> shell::Outcome {
    report(window.label(), std::move(page));
    return nullptr;
  }));
  install(bodies.set("diagnostics_heartbeat", [](framework::Window window, record::Heartbeat beat) -> shell::Outcome {
    heartbeat(window.label(), beat);
    return nullptr;
  }));
  return install.result();
}

}  // namespace quillora::diagnostics
