/*
 * Registers the command that runs an update check off the calling thread and answers with its
 * status as JSON.
 */
#include "updater/commands.h"

#include <memory>

#include "app/desktop.h"
#include "app/runtime.h"

namespace quillora::updater {

namespace {

using shell::Outcome;
using Json = nlohmann::ordered_json;

std::shared_ptr<UpdaterBackend> updater_of(const framework::AppHandle& app) {
  const auto* desktop = app.try_state<Desktop>();
  return desktop != nullptr ? desktop->updater : nullptr;
}

}  // namespace

std::expected<void, std::string> register_update_commands(shell::CommandBodies& bodies) {
  return bodies.set("desktop_check_update", [](framework::AppHandle app) -> shell::Reply {
    // The task captures its own shared_ptr, so the updater stays alive for a check that outlasts
    // this handler. The pointer is null when there is no Desktop state or it holds no updater.
    auto updater = updater_of(app);
    // The check runs git, which may take as long as the network does.
    return shell::on_blocking_pool(app, "Update check task failed: ", [updater]() -> Outcome {
      if (!updater) throw std::runtime_error("the updater is not set up");
      return to_json(updater->check());
    });
  });
}

}  // namespace quillora::updater
