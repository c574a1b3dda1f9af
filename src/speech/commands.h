#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/ipc/command_bodies.h"
#include "framework/core/app.h"
#include "framework/core/window.h"

// The speech commands: each runs one engine operation with the page's
// arguments copied into the request; measuring and synthesising can carry
// a request id that `speech_cancel` cancels.
namespace quillora::speech::commands {

app::Pending clear_cache(framework::AppHandle app);
app::Pending cache_size(framework::AppHandle app);
app::Pending test(framework::AppHandle app, std::string text, nlohmann::json settings);
app::Pending cached(framework::AppHandle app, nlohmann::json parts);
app::Reply measure(framework::AppHandle app, framework::Window window, nlohmann::json pages,
                     std::optional<std::string> request_id);
app::Reply synthesize(framework::AppHandle app, framework::Window window, nlohmann::json parts,
                        std::optional<std::string> request_id);
app::Pending configure(framework::AppHandle app, nlohmann::json settings);
app::Pending settings(framework::AppHandle app);
app::Outcome cancel(framework::Window window, std::string request_id);

}  // namespace quillora::speech::commands
