#include <cstdio>
#include <optional>

#include "acp/commands.h"
#include "app/app_state.h"
#include "app/desktop.h"
#include "app/host_events.h"
#include "app/labels.h"
#include "app/menu_refresh.h"
#include "app/runtime.h"
#include "app/window_startup/window_startup.h"
#include "base/staging.h"
#include "commands_git/github.h"
#include "commands_terminal/terminals.h"
#include "diagnostics/watch.h"
#include "mcp/bridge.h"
#include "open/open.h"
#include "open_requests/open_requests.h"
#include "recent/store.h"
#include "session/launcher.h"
#include "mcp_setup/files.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/desktop_lifecycle/leftovers.h"
#include "shell/hand_over.h"
#include "shell/menu/refresh.h"
#include "speech/media.h"
#include "updater/backend.h"

namespace quillora::shell::desktop_lifecycle {
namespace {
namespace fs = std::filesystem;

std::optional<fs::path> joined(const std::expected<fs::path, std::string>& folder, std::string_view name) {
  if (!folder) return std::nullopt;
  return *folder / name;
}

// The bridge's folder: VEXA_APP_MCP_DIR when it names one, else "mcp" in
// the configuration folder. An empty value counts as unset: taken as it
// is, it would put the bridge's token and socket in whatever folder the
// application was started from.
std::optional<fs::path> bridge_folder(const base::Environment& environment,
                                      const std::expected<fs::path, std::string>& config_dir) {
  if (auto chosen = environment.get_non_empty("VEXA_APP_MCP_DIR")) return fs::path(*chosen);
  return joined(config_dir, "mcp");
}

fs::path checkout_folder(const base::Context& context) {
  if (auto repo = context.environment.get("VEXA_REPO")) return fs::path(*repo);
  return session::default_checkout(context.tools);
}

}  // namespace

std::expected<void, std::string> setup(framework::AppHandle& app, const SetupInputs& inputs) {
  const base::Context& context = inputs.context;
  app.manage(commands_terminal::Terminals{});

  auto config_dir = app.config_dir();
  auto cache_dir = app.cache_dir();
  std::optional<fs::path> recent_file = joined(config_dir, "recent.json");
  std::optional<fs::path> previews_dir = joined(cache_dir, "recent-previews");

  app.manage(acp::commands::AcpHost(joined(config_dir, "acp")));
  // Where staged writes beside users' files note their folders, so that a
  // start after a crash sweeps folders no recent deck is in.
  std::optional<fs::path> staging_journal = joined(config_dir, "staged-writes");
  if (staging_journal) app.manage(base::StagingJournal(*staging_journal));
  (void)commands_git::install_github_flow(app, context);

  auto bridge = std::make_shared<mcp::McpBridge>(bridge_folder(context.environment, config_dir));
  bridge->set_dispatcher(app::host_events::make_dispatcher(app));
  // Without the agent socket the application still runs. The application's
  // stop ends the bridge's waits for the page.
  auto runtime = app::runtime_of(app);
  if (auto started = bridge->start(runtime ? runtime->stop_token() : std::stop_token{}); !started) {
    const std::string line = "Quillora: the agent bridge is unavailable: " + started.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    // Otherwise the person only finds out when an outside agent cannot
    // reach the documents.
    app::report(app, "The agent bridge could not start, so outside agents cannot reach your documents in this "
                     "run: " + started.error());
  }

  recent::RecentList recent = recent_file ? recent::load(*recent_file) : recent::RecentList{};
  if (auto installed = shell::menu::install(app, recent, app::MenuLanguage::English, true); !installed) {
    return std::unexpected(installed.error());
  }
  app.manage(app::MenuRefresher{&shell::menu::refresh_menu});
  // An update's restart ends the application too: its pages hand over as
  // at a quit.
  shell::hand_over::install(app);

  auto launcher = session::launcher(context);
  std::optional<fs::path> node;
  if (launcher) node = launcher->node;
  std::shared_ptr<app::UpdaterBackend> updater = updater::LocalCheckoutUpdater::from_environment(
      checkout_folder(context), std::move(node), context, app::stop_token(app));

  // What a run that crashed left (export folders with up to gigabytes of
  // frames, staged files beside decks and other applications' files): the
  // scans keep off the main thread.
  LeftoverPlaces leftovers{speech::media::temporary_root(context.environment), joined(config_dir, "acp"),
                           bridge_folder(context.environment, config_dir),
                           cache_dir ? std::optional<fs::path>(*cache_dir) : std::nullopt, std::nullopt, recent,
                           std::move(staging_journal)};
  app::start_blocking(app, [leftovers = std::move(leftovers), environment = context.environment]() mutable {
    if (auto home = mcp_setup::home(environment)) leftovers.home = std::move(*home);
    remove_leftovers(leftovers);
  });

  app.emplace<app::Desktop>(std::move(launcher), std::move(recent), std::move(recent_file), std::move(previews_dir),
                       std::move(bridge), std::move(updater));

  if (auto main = app::window_startup::build_main(app, app::window_startup::Fresh{}); !main) {
    return std::unexpected(main.error());
  }
  diagnostics::watch(app);

  std::vector<fs::path> paths = open::startup_file_args(inputs.arguments);
  if (auto* pending = app.try_state<app::PendingOpens>()) {
    auto queued = pending->paths.lock();
    paths.insert(paths.end(), queued->begin(), queued->end());
    queued->clear();
  }
  open_requests::open_paths(app, std::string(app::kMainLabel), std::move(paths));
  return {};
}

}  // namespace quillora::shell::desktop_lifecycle
