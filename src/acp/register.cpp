/*
 * Binds the "acp_" command names the page calls to the functions that carry them out.
 */
#include "acp/register.h"

#include "acp/commands_choice.h"
#include "acp/commands_session.h"

namespace quillora::acp {

std::expected<void, std::string> register_commands(app::CommandBodies& bodies) {
  // Takes the outcome of each set below, so the calls need no check of their own; the caller gets
  // one result for all of them.
  app::Installs install;
  install(bodies.set("acp_start", &commands::start));
  install(bodies.set("acp_prompt", &commands::prompt));
  install(bodies.set("acp_cancel", &commands::cancel));
  install(bodies.set("acp_permission", &commands::permission));
  install(bodies.set("acp_stop", &commands::stop));
  install(bodies.set("acp_agents", &commands::list));
  install(bodies.set("acp_choose", &commands::choose));
  install(bodies.set("acp_save_custom", &commands::save_custom));
  install(bodies.set("acp_forget_custom", &commands::forget_custom));
  return install.result();
}

}  // namespace quillora::acp
