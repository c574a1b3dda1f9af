#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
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
  // `tools` names the shell and sleep of the relaunch; the pages get
  // `hand_over` after "pagehide" before the hosts stop and the application
  // exits.
  AppRestart(framework::AppHandle app, base::ToolPaths tools, std::chrono::milliseconds hand_over)
      : app_(std::move(app)), tools_(std::move(tools)), hand_over_(hand_over) {}
  // The application's own tools and hand-over time.
  static AppRestart of(const framework::AppHandle& app);

  [[nodiscard]] std::atomic<bool>& quitting() override;
  [[nodiscard]] std::vector<std::filesystem::path> open_documents() override;
  [[nodiscard]] std::expected<void, std::string> schedule_relaunch(
      const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& documents) override;
  void shut_down() override;

 private:
  framework::AppHandle app_;
  base::ToolPaths tools_;
  std::chrono::milliseconds hand_over_;
};

}  // namespace quillora::updater
