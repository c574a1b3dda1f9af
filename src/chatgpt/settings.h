#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/environment.h"

namespace quillora::chatgpt {

// The variable that names the OAuth client the application signs in as.
inline constexpr const char* kClientIdVariable = "VEXA_CHATGPT_CLIENT_ID";

// The OAuth client identifier from `environment`, trimmed of Unicode white
// space; nothing when sign-in is not configured (unset, not UTF-8, blank, a
// placeholder value, or a character outside letters, digits, ".", "_", "-").
[[nodiscard]] std::optional<std::string> configured_client_id(const base::Environment& environment);

// Same, on a snapshot of the process environment taken now, so a value set
// after start-up counts.
[[nodiscard]] std::optional<std::string> configured_client_id();

// Whole seconds since 1970-01-01 UTC by `clock`'s system time; 0 for a
// clock set before 1970.
[[nodiscard]] std::uint64_t now_epoch_secs(const base::Clock& clock);

}  // namespace quillora::chatgpt
