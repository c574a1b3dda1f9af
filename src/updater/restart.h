#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/update_status.h"
#include "base/process.h"
#include "base/tools.h"

namespace quillora::updater {

// How the restart acts on the application.
class RestartHost {
 public:
  virtual ~RestartHost() = default;
  // The application's quit flag.
  [[nodiscard]] virtual std::atomic<bool>& quitting() = 0;
  // The documents open in the application, in the session table's order.
  [[nodiscard]] virtual std::vector<std::filesystem::path> open_documents() = 0;
  // Starts what launches `bundle` with `documents` once this process is gone.
  [[nodiscard]] virtual std::expected<void, std::string> schedule_relaunch(
      const std::filesystem::path& bundle, const std::vector<std::filesystem::path>& documents) = 0;
  // Begins the orderly shutdown; returns at once.
  virtual void shut_down() = 0;
};

// Relaunches into the installed update: nothing when the application is
// already quitting; else the checked target, the open documents, the quit
// flag claimed in one exchange (so of two restarts one relaunches), the
// relaunch scheduled (the flag cleared again when it cannot be), then the
// shutdown.
[[nodiscard]] std::expected<void, std::string> restart_into_update(app::UpdaterBackend& updater, RestartHost& host);

// The script the relaunch shell runs: it waits (up to 300 pauses of `sleep`
// 0.2) until the process "$1" is gone, then replaces itself with the
// bundle's executable, the documents as its arguments.
[[nodiscard]] std::string relaunch_script(const base::ToolPaths& tools);

// `sh -c <script> vexa-relaunch <pid> <bundle> <documents…>`, every stream
// null, ready for `spawn_detached`.
[[nodiscard]] base::Command relaunch_command(const base::ToolPaths& tools, long pid,
                                             const std::filesystem::path& bundle,
                                             const std::vector<std::filesystem::path>& documents);

}  // namespace quillora::updater
