#pragma once

#include <functional>

#include "framework/core/app.h"

// How a subsystem asks for a new menu bar after it changed what the menu
// shows (the recent list). The menu bar belongs to the shell, which
// registers its rebuild here at set-up; subsystems never reach up to it.
namespace quillora::app {

struct MenuRefresher {
  std::function<void(const framework::AppHandle&)> rebuild;
};

// Hands the request to the registered rebuild and returns at once; does
// nothing while none is registered. Any thread.
void request_menu_refresh(const framework::AppHandle& app);

}  // namespace quillora::app
