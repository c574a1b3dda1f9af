#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quillora::present::session {

// What is kept per presenting window.
struct Presenting {
  // The presenter console's label, when the presentation has one.
  std::optional<std::string> console;
  // Fullscreen has been reached since presenting began.
  bool settled = false;
};

using PresentationTable = std::map<std::string, Presenting, std::less<>>;

// What closing a window means for a presentation.
struct Ordinary {
  bool operator==(const Ordinary&) const = default;
};
struct ConsoleOf {
  std::string owner;
  bool operator==(const ConsoleOf&) const = default;
};
struct PresentingWindow {
  bool operator==(const PresentingWindow&) const = default;
};
using Closing = std::variant<Ordinary, ConsoleOf, PresentingWindow>;

// While the application quits every window closes the ordinary way.
Closing closing(std::string_view label, const PresentationTable& table, bool quitting);

}  // namespace quillora::present::session
