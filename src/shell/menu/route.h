#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

// Maps the id of a chosen menu item to what the menu-event handler does.
namespace quillora::shell::menu::route {

// The ids the page itself carries out, in menu order.
inline constexpr std::array<std::string_view, 19> PAGE_COMMANDS = {
    "new",         "export-pdf",  "export-pptx",   "export-html", "view-slide",
    "view-list",   "view-grid",   "show-source",   "show-format", "show-notes",
    "show-problems", "show-memos", "zoom-in",      "zoom-out",    "zoom-fit",
    "navigate-back", "navigate-forward", "shortcuts", "help",
};

struct Open {};
struct SaveAs {};
struct RevealInFinder {};
struct CheckForUpdates {};
struct ChooseDocument {};
struct Settings {};
struct OpenDiagnosticLogs {};
struct Recent {
  std::size_t index;
};
struct Page {
  std::string_view id;  // one of PAGE_COMMANDS
};

using Route = std::variant<Open, SaveAs, RevealInFinder, CheckForUpdates, ChooseDocument, Settings,
                           OpenDiagnosticLogs, Recent, Page>;

// Exact, case-sensitive match of the whole id; nothing for an id that is
// not the application's own (predefined items, "recent", "recent-none").
std::optional<Route> route(std::string_view id);

}  // namespace quillora::shell::menu::route
