#pragma once

#include <vector>

#include "framework/core/window.h"
#include "present/display.h"

namespace quillora::commands_present {

// The displays as the page sees them, named from the native screen list,
// with the primary one and the one that holds the window marked. Never
// fails: what cannot be read is left out or unmarked.
std::vector<present::Display> list_displays(const framework::Window& window);

}  // namespace quillora::commands_present
