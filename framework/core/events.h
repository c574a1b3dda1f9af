#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/types.h"

// Events the framework hands to the application's handlers, all on the main
// thread.
namespace quillora::framework {

enum class PageLoadPhase : std::uint8_t { Started, Finished };

struct PageLoadEvent {
  PageLoadPhase phase = PageLoadPhase::Started;
  std::string url{};
};

// --- window events ---

enum class DragPhase : std::uint8_t { Enter, Over, Drop, Leave };

struct DragDrop {
  DragPhase phase = DragPhase::Drop;
  std::vector<std::filesystem::path> paths{};  // empty for Over and Leave
  Position position{};
};

struct Focused {
  bool focused = false;
};

struct Resized {
  Size size{};
};

struct Moved {
  Position position{};
};

struct ThemeChanged {
  Theme theme = Theme::Light;
};

struct ScaleFactorChanged {
  double scale_factor = 1;
};

// The user or the program asked the window to close. A handler may hold the
// close back; the window then stays open.
struct CloseRequested {
  void prevent_close() { prevented = true; }
  bool prevented = false;
};

// The window is gone. The core never ends the application for it; a backend may ask to (GTK: the last window).
struct Destroyed {};

// The process that ran the window's page ended on its own (a crash, or the
// system ended it): the page is gone, the window stays, empty, until it
// loads a page again.
struct WebProcessEnded {};

using WindowEvent = std::variant<DragDrop, Focused, Resized, Moved, ThemeChanged, ScaleFactorChanged, CloseRequested,
                                 Destroyed, WebProcessEnded>;

// --- menu events ---

struct MenuEvent {
  std::string id{};  // the id of the item the user chose
};

// --- run events ---

// Every request to end the application, the program's own included. A
// handler may hold it back; the event loop then goes on.
struct ExitRequested {
  std::optional<int> code{};  // none when the user or the system asked
  // The user chose Quit, and may be asked a question before it goes on (a
  // signal or the last window's close may not).
  bool chosen = false;
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

// The event loop is ending; the last event.
struct Exit {};

// The system asks the application to open these URLs.
struct Opened {
  std::vector<std::string> urls{};
};

// The user activated the application again (e.g. its icon).
struct Reopen {
  bool has_visible_windows = false;
};

using RunEvent = std::variant<ExitRequested, Exit, Opened, Reopen>;

}  // namespace quillora::framework
