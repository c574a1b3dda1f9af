/*
 * Remembers the first window state saved for a presentation and sorts a closing window by its
 * label and the table.
 */
#include "present/session.h"

namespace quillora::present::session {

namespace {
constexpr std::string_view kConsolePrefix = "presenter-";
}

bool Presenting::keep(Restore saved) {
  if (restore) return false;
  restore = std::move(saved);
  return true;
}

Closing closing(std::string_view label, const PresentationTable& table, bool quitting) {
  if (quitting) return Ordinary{};
  if (label.starts_with(kConsolePrefix)) {
    std::string_view owner = label.substr(kConsolePrefix.size());
    auto it = table.find(owner);
    // "presenter-main" is the console of "main" only while that entry names it; the prefix alone
    // is not enough.
    if (it != table.end() && it->second.console == label) return ConsoleOf{std::string(owner)};
    return Ordinary{};
  }
  return table.contains(label) ? Closing{PresentingWindow{}} : Closing{Ordinary{}};
}

}  // namespace quillora::present::session
