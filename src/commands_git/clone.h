#pragma once

#include <string>

#include "app/ipc/command_bodies.h"
#include "framework/core/app.h"

namespace quillora::commands_git {

// Checks `url`, asks for the parent folder in a dialog attached to the
// window `label` and, once chosen, clones there on the blocking pool and
// opens the clone's first deck. Answers the clone's record, null when the
// dialog was cancelled. No thread waits while the dialog is open.
[[nodiscard]] app::Reply git_clone(const framework::AppHandle& app, const std::string& label, const std::string& url);

}  // namespace quillora::commands_git
