/*
 * Starts the desktop's opener on one target and reports one of three outcomes: a spawn error, an
 * exit status, or an empty optional once the child is detached.
 */
#include "base/opener.h"

namespace quillora::base {

std::expected<std::optional<ExitStatus>, SpawnError> open_with_opener(const Context& context,
                                                                      const std::string& target,
                                                                      std::stop_token stop,
                                                                      std::chrono::milliseconds wait) {
  Command command = Command::from_argv(context.tools.open.argv({target}));
  command.env_base(context.environment);
  command.in = Stdio::null();
  command.out = Stdio::inherit();
  command.err = Stdio::inherit();
  command.group = ProcessGroup::kNewSession;
  // The stop token goes to the wait below and not to spawn, so a stop request only cuts the
  // waiting short.
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  if (auto status = child->wait_until(std::chrono::steady_clock::now() + wait, std::move(stop))) return status;
  child->detach();
  return std::optional<ExitStatus>{};
}

}  // namespace quillora::base
