#pragma once

// Showing a folder, file or web address with the desktop's opener.

#include <chrono>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>

#include "base/process.h"
#include "base/tools.h"

namespace quillora::base {

// How long the opener is waited for. `xdg-open` often waits for the program
// it starts (a browser), so after this it is left to run on its own.
inline constexpr std::chrono::milliseconds kOpenerWait{2000};

// Runs the context's opener (`tools.open`, a bare name looked up on the
// PATH of `context.environment`) on `target`, in a session of its own with
// stdin null, and waits at most `wait`. The result is its exit status, or
// nothing when it was still running and now runs on detached. A stop
// request ends the wait the same way: the opener is never killed, since what
// it started must outlive this application.
[[nodiscard]] std::expected<std::optional<ExitStatus>, SpawnError> open_with_opener(
    const Context& context, const std::string& target, std::stop_token stop = {},
    std::chrono::milliseconds wait = kOpenerWait);

}  // namespace quillora::base
