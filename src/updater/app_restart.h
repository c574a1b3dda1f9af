#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/tools.h"
#include "framework/core/app.h"
#include "updater/restart.h"

namespace quillora::updater {

// The restart over the running application: its quit flag and session
// hosts in `Desktop`, the relaunch shell, and the orderly shutdown.
class AppRestart final : public RestartHost {
 public:
  // `tools` names the shell and sleep of the relaunch; the pages hand
  // over as at a quit before the hosts stop and the application exits.
  AppRestart(framework::AppHandle app, base::ToolPaths tools) : app_(std::move(app)), tools_(std::move(tools)) {}
  // The application's own tools.
  static std::shared_ptr<AppRestart> of(const framework::AppHandle& app);

  [[nodiscard]] std::atomic<bool>& quitting() override;
  [[nodiscard]] std::vector<std::filesystem::path> open_documents() override;
  [[nodiscard]] std::expected<void, std::string> schedule_relaunch(
      const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& documents) override;
  // Records the shutdown; it starts at `begin_requested_shut_down`, once
  // the command that asked has its answer on its way: started at once,
  // its exit could overtake the answer.
  void shut_down() override;
  void begin_requested_shut_down();

 private:
  framework::AppHandle app_;
  base::ToolPaths tools_;
  std::atomic<bool> shut_down_requested_{false};
};

}  // namespace quillora::updater
