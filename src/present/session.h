#pragma once

#include <optional>
#include <string>

namespace quillora::present::session {

// What is kept per presenting window.
struct Presenting {
  // The presenter console's label, when the presentation has one.
  std::optional<std::string> console;
  // Fullscreen has been reached since presenting began.
  bool settled = false;
};

}  // namespace quillora::present::session
