/*
 * Names the screens from the native list before building the page's displays from them, with the
 * primary and current screens passed along for the marking.
 */
#include "commands_present/displays.h"

#include "present_screens/screens.h"

namespace quillora::commands_present {

std::vector<present::Display> list_displays(const framework::Window& window) {
  auto screens = present_screens::screens(window);
  const auto natives = present_screens::native_screens(window);
  screens = present::named(std::move(screens), natives);
  return present::displays(screens, present_screens::primary_screen(window), present_screens::current_screen(window));
}

}  // namespace quillora::commands_present
