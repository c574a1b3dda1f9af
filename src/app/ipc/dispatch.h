#pragma once

#include <memory>

#include "app/ipc/command_bodies.h"
#include "app/ipc/window_order.h"
#include "base/runtime.h"
#include "framework/core/app.h"
#include "framework/core/request.h"

namespace quillora::app {

// Hands one page call to its command. True when the name is one of the
// table's (exactly), whatever then becomes of the call: the call is then
// settled here (a command that runs now) or by the task started on
// `runtime` (a command that runs as a task; one that keeps a window's order
// does so only through `command_handler`). False when the name is not a
// command: nothing is settled and the request is left as it was, for the
// framework to answer "Command {} not found".
bool dispatch_command(const std::shared_ptr<const CommandBodies>& bodies, base::Runtime& runtime,
                      framework::Request& request);

// The framework's invoke handler over these bodies and this runtime. The
// handler keeps both alive, and keeps each window's order for the rows
// that ask for it, each call holding its window's turn for `turn_hold` at
// most (see `WindowOrder`).
framework::CommandHandler command_handler(std::shared_ptr<const CommandBodies> bodies,
                                          std::shared_ptr<base::Runtime> runtime,
                                          std::chrono::milliseconds turn_hold = kTurnHold);

// The rejection of a command whose body is not installed yet, in the row's
// rejection form.
nlohmann::ordered_json not_available(const CommandRow& row);

// Takes a row's arguments in order with no body to hand them to; the
// rejection text of the first that cannot be taken.
std::expected<void, std::string> take_arguments(const CommandRow& row, CommandCall& call);

}  // namespace quillora::app
