/*
 * Sorts a menu id into a Route by trying the fixed ids, then the recent prefix, then the page's
 * own commands.
 */
#include "shell/menu/route.h"

#include <algorithm>
#include <charconv>

namespace quillora::shell::menu::route {
namespace {

constexpr std::string_view kRecentPrefix = "recent:";

std::optional<std::size_t> recent_index(std::string_view digits) {
  // Only plain decimal digits: no sign, no blank, no hex prefix.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::size_t index = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // A number too large for size_t ends here as no index. "12" gives 12, which is not checked
  // against the length of the recent list.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return index;
}

}  // namespace

std::optional<Route> route(std::string_view id) {
  if (id == "open") return Open{};
  if (id == "save-as") return SaveAs{};
  if (id == "reveal-in-finder") return RevealInFinder{};
  if (id == "check-for-updates") return CheckForUpdates{};
  if (id == "choose-document") return ChooseDocument{};
  if (id == "settings") return Settings{};
  if (id == "open-diagnostic-logs") return OpenDiagnosticLogs{};
  if (id.starts_with(kRecentPrefix)) {
    if (auto index = recent_index(id.substr(kRecentPrefix.size()))) return Recent{*index};
    return std::nullopt;
  }
  // Page keeps the view from PAGE_COMMANDS, not the one passed in, so it stays valid after the
  // caller's string is gone.
  if (auto it = std::ranges::find(PAGE_COMMANDS, id); it != PAGE_COMMANDS.end()) return Page{*it};
  return std::nullopt;
}

}  // namespace quillora::shell::menu::route
