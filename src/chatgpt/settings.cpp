/*
 * Checks the raw text of one environment variable until it is a usable client id, and turns a
 * clock reading into whole epoch seconds. A value that fails a check gives nothing rather than an
 * error.
 */
#include "chatgpt/settings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "base/text.h"

namespace quillora::chatgpt {

namespace {

// Values that only ever stood in for a real client registration.
constexpr std::array<std::string_view, 2> kPlaceholderClientIds{"dynamic_agent_client", "quillora-desktop"};

bool is_client_id_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

}  // namespace

std::optional<std::string> configured_client_id(const base::Environment& environment) {
  auto raw = environment.get(kClientIdVariable);
  if (!raw || !base::is_valid_utf8(*raw)) return std::nullopt;
  // `trimmed` is a view into `raw`, so the return below has to copy it.
  const std::string_view trimmed = base::trim(*raw);
  if (trimmed.empty()) return std::nullopt;
  if (std::ranges::find(kPlaceholderClientIds, trimmed) != kPlaceholderClientIds.end()) return std::nullopt;
  // Inner white space fails here too: "my app" gives nothing.
  if (!std::ranges::all_of(trimmed, is_client_id_character)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> configured_client_id() { return configured_client_id(base::Environment::capture()); }

std::uint64_t now_epoch_secs(const base::Clock& clock) {
  const auto since_epoch = clock.system_now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A negative count cast to unsigned would wrap to a huge time.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace quillora::chatgpt
