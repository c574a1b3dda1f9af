#pragma once

#include <string_view>

namespace quillora::commands_terminal {

// The terminal sessions by window label. The shell registers the table at
// set-up, stops a window's terminal when its page starts loading or the
// window goes, and stops them all at exit. No terminal runs until the
// terminal subsystem starts them, so stopping finds nothing yet.
class Terminals {
 public:
  // Empties the table and sets every session's stop flag.
  void shutdown();
  // Sets the stop flag of the window's session, if any.
  void stop_window(std::string_view label);
};

}  // namespace quillora::commands_terminal
