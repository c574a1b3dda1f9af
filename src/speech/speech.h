#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/ipc/command_bodies.h"
#include "framework/core/app.h"
#include "base/files.h"
#include "speech/child.h"
#include "speech/jobs.h"

// Speech operations through the command-line tool's speech engine: each one
// a fresh engine process (see speech/child.h).
namespace quillora::speech {

using Outcome = app::Outcome;

// The longest request line, its line feed not counted.
inline constexpr std::size_t kRequestLimit = 3'145'728;
inline constexpr std::string_view kSpeechCommand = "__desktop-speech";
// The engine's cache, below the application's cache folder.
inline constexpr std::string_view kCacheFolder = "speech-v1";

// {"code":"internal"}.
[[nodiscard]] nlohmann::ordered_json internal();

// Where the engine runs: Node, the tool script and the two folders it is
// given (neither is created here).
struct Engine {
  std::filesystem::path node;
  std::filesystem::path script;
  std::filesystem::path config;
  std::filesystem::path cache;  // with kCacheFolder appended
};

// node, script, "__desktop-speech", config, cache.
[[nodiscard]] std::vector<std::string> command_line(const Engine& engine);

// The engine's scratch folders: "{prefix}{application's pid}-{random}".
inline constexpr std::string_view kScratchPrefix = ".speech-engine-";

// The engine's command line with a private temporary folder of its own:
// TMPDIR names a new 0700 folder beside the cache (so the engine's files
// move into the cache without crossing file systems), which the caller
// removes, with whatever a killed engine left in it, by dropping `scratch`
// once the engine has ended.
struct Spawn {
  base::Command command;
  base::TempDir scratch;
};
[[nodiscard]] std::expected<Spawn, std::string> prepare(const Engine& engine);

// Removes from `folder` (the folder beside the engine's cache: the
// application's cache folder) the scratch folders of runs that are gone.
void remove_leftover_scratch(const std::filesystem::path& folder);

// Serialises `request` compactly with sorted members, refuses one over the
// limit before any process starts, and runs the exchange. Blocking.
[[nodiscard]] Outcome run(const Engine& engine, const nlohmann::json& request, const jobs::Job* job,
                          const child::Options& options = {});

// The engine of this application: the launcher's Node and tool script, the
// configuration folder and the speech cache; {"code":"internal"} when any
// of them is unknown.
[[nodiscard]] std::expected<Engine, nlohmann::ordered_json> engine_of(const framework::AppHandle& app);

// The pace and stop of this application's exchanges.
[[nodiscard]] child::Options options_of(const framework::AppHandle& app);

// Runs one operation on the blocking pool, stoppable by the application's
// stop. The job, when given, is released before the answer is delivered,
// so its key is free by the time the caller sees the outcome. The pace
// comes from a `child::Timing` registered in the application, if any.
[[nodiscard]] app::Pending request(const framework::AppHandle& app, nlohmann::json request,
                                     std::optional<jobs::Job> job = std::nullopt);

}  // namespace quillora::speech
