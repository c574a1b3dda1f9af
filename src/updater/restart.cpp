/*
 * Moves the application onto an installed update by claiming the quit flag, scheduling a process
 * that outlives this one, and starting the shutdown. The flag is shared with the rest of the
 * application, so whoever turns it from false to true owns the quit. The script reads its
 * arguments by position, so its shifts must stay in step with the order in which the command lists
 * them.
 */
#include "updater/restart.h"

#include <fmt/format.h>

#include "base/text.h"
#include "updater_bundle/layout.h"

namespace quillora::updater {

std::expected<void, std::string> restart_into_update(app::UpdaterBackend& updater, RestartHost& host) {
  if (host.quitting().load(std::memory_order_acquire)) return {};
  auto target = updater.restart_target();
  if (!target) return std::unexpected(target.error());
  const std::vector<std::filesystem::path> documents = host.open_documents();
  if (host.quitting().exchange(true, std::memory_order_acq_rel)) return {};
  if (auto scheduled = host.schedule_relaunch(*target, documents); !scheduled) {
    // Left set, the flag would make a later restart return success at the first check and do
    // nothing.
    host.quitting().store(false, std::memory_order_release);
    return std::unexpected(fmt::format("Could not schedule application restart: {}", scheduled.error()));
  }
  host.shut_down();
  return {};
}

std::string relaunch_script(const base::ToolPaths& tools) {
  // The shell expands $bundle inside double quotes, so a bundle path with spaces stays one word.
  const std::string executable = fmt::format("\"$bundle/{}\"", updater_bundle::kBundleExecutable);
  return fmt::format(
      "attempt=0\n"
      "while kill -0 \"$1\" 2>/dev/null; do\n"
      "    [ \"$attempt\" -lt 300 ] || exit 1\n"
      "    attempt=$((attempt + 1))\n"
      "    {} 0.2\n"
      "done\n"
      "shift\n"
      "bundle=$1\n"
      "shift\n"
      "if [ \"$#\" -eq 0 ]; then\n"
      "    exec {}\n"
      "fi\n"
      "exec {} \"$@\"",
      base::shell_quote(tools.sleep), executable, executable);
}

base::Command relaunch_command(const base::ToolPaths& tools, long pid, const std::filesystem::path& bundle,
                               const std::vector<std::filesystem::path>& documents) {
  base::Command command(tools.sh, {"-c", relaunch_script(tools), "vexa-relaunch", std::to_string(pid), bundle.string()});
  for (const auto& document : documents) command.args.push_back(document.string());
  command.in = base::Stdio::null();
  command.out = base::Stdio::null();
  command.err = base::Stdio::null();
  return command;
}

}  // namespace quillora::updater
