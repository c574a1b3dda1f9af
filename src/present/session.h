#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "present/frame.h"

namespace quillora::present::session {

// How to put a window back once its presentation ends.
struct Restore {
  // The id of the display that held the centre of the window's frame.
  std::optional<std::string> screen{};
  // The windowed frame, taken after the window left fullscreen.
  Frame frame{};
  // The window was fullscreen before presenting and goes back to it.
  bool fullscreen = false;
  bool operator==(const Restore&) const = default;
};

// What is kept per presenting window.
struct Presenting {
  // The presenter console's label, when the presentation has one.
  std::optional<std::string> console{};
  std::optional<Restore> restore{};
  // Fullscreen has been reached since presenting began.
  bool settled = false;

  // Stores `saved` unless a state is kept already: the first state saved
  // for a presentation is the one the window goes back to. True when
  // stored.
  bool keep(Restore saved);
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
