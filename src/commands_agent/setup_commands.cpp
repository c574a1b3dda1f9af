/*
 * Decides whether a window may use agent setup, and then lists or changes the server entry in
 * other applications' files. Listing and changing both begin with `mcp_setup_home`, whose home
 * folder doubles as the permission: without it neither goes on. The command line that gets
 * registered is the one `agent_mcp_info` reports to the page, so the two agree.
 */
#include "commands_agent/setup_commands.h"

#include "app/desktop.h"
#include "app/window_page.h"
#include "base/text.h"
#include "base/tools.h"
#include "mcp_setup/files.h"

namespace quillora::commands_agent {
namespace fs = std::filesystem;

namespace {

std::unexpected<std::string> not_available() { return std::unexpected(std::string(mcp_setup::kNotAvailable)); }

// Prefers the context registered with the application, so its environment decides the home folder;
// the process's own is the fallback. The handle's validity is tested before its state is asked
// for.
base::Environment environment_of(const framework::AppHandle& app) {
  if (const auto* registered = app.valid() ? app.try_state<base::Context>() : nullptr) return registered->environment;
  return base::Environment::process();
}

}  // namespace

std::expected<fs::path, std::string> mcp_setup_home(const framework::AppHandle& app, const framework::Window& window) {
  auto* desktop = app.try_state<app::Desktop>();
  if (desktop == nullptr || desktop->quitting.load(std::memory_order_acquire)) return not_available();
  const std::string& label = window.label();
  const bool main = label == "main";
  if (!app::may_own_page(label)) return not_available();
  // The URL is fetched before the session table is locked, so the lock is not held while the
  // window is asked.
  auto current = window.current_url();
  if (!current) return not_available();
  return desktop->sessions.with_locked(
      [&](const session::SessionTable::Map& sessions) -> std::expected<fs::path, std::string> {
        // The lookup and the comparison share one lock, so the session cannot be replaced between
        // them. A window "document-3" without a session is refused, though its label passed the
        // check above; "main" without one is compared with no session URL.
        if (auto found = sessions.find(label); found != sessions.end()) {
          if (!app::shows_own_page(label, *current, found->second.url())) return not_available();
        } else if (!main || !app::shows_own_page(label, *current, std::nullopt)) {
          return not_available();
        }
        return mcp_setup::home(environment_of(app));
      });
}

mcp_setup::AgentMcpInfo agent_mcp_info(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<app::Desktop>();
  // The fallback is still a command the page can show; its false flag is what stops
  // `agent_set_mcp_setup` from registering it.
  if (desktop == nullptr || !desktop->launcher) return {"quillora", {"mcp"}, false};
  const session::Launcher& launcher = *desktop->launcher;
  return {base::decode_lossy(launcher.node.string()), {base::decode_lossy(launcher.cli.string()), "mcp"}, true};
}

std::expected<std::vector<mcp_setup::Status>, std::string> agent_list_mcp_setups(const framework::AppHandle& app,
                                                                                 const framework::Window& window) {
  auto home = mcp_setup_home(app, window);
  if (!home) return std::unexpected(home.error());
  return mcp_setup::list(*home);
}

std::expected<std::vector<mcp_setup::Status>, std::string> agent_set_mcp_setup(const framework::AppHandle& app,
                                                                               const framework::Window& window,
                                                                               mcp_setup::ClientId client,
                                                                               bool register_entry,
                                                                               const mcp_setup::StepHook& hook) {
  auto home = mcp_setup_home(app, window);
  if (!home) return std::unexpected(home.error());
  // Stays empty for a removal, which therefore works without a launcher too.
  std::optional<mcp_setup::ServerCommand> entry;
  if (register_entry) {
    auto info = agent_mcp_info(app);
    if (!info.bundled) return not_available();
    entry = mcp_setup::ServerCommand{std::move(info.command), std::move(info.args)};
  }
  return mcp_setup::set(*home, client, entry, hook);
}

}  // namespace quillora::commands_agent
