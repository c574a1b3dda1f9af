/*
 * Runs speech operations, each in an engine process of its own. request() gathers the engine's
 * paths and the exchange options from the application, then hands run() to the blocking pool;
 * run() serialises the request, has prepare() build the command and its scratch folder, and passes
 * both the command and the line to child::run. Failures on the way become a JSON error code,
 * "limit" for an oversized request and "internal" for the rest.
 */
#include "speech/speech.h"

#include <memory>
#include <utility>

#include <unistd.h>

#include <fmt/format.h>

#include "app/desktop.h"
#include "app/runtime.h"
#include "base/staging.h"

namespace quillora::speech {

nlohmann::ordered_json internal() { return nlohmann::ordered_json{{"code", "internal"}}; }

std::vector<std::string> command_line(const Engine& engine) {
  return {engine.node.string(), engine.script.string(), std::string(kSpeechCommand), engine.config.string(),
          engine.cache.string()};
}

std::expected<Spawn, std::string> prepare(const Engine& engine) {
  // A bare relative name has no parent path, and its folder is then the current one.
  const std::filesystem::path beside = engine.cache.has_parent_path() ? engine.cache.parent_path() : ".";
  if (auto made = base::create_private_dir(beside); !made) return std::unexpected(made.error());
  // The application's id in the name lets a later start tell a folder
  // that a killed run left from one still in use.
  auto scratch = base::TempDir::create(fmt::format("{}{}-", kScratchPrefix, ::getpid()), beside);
  if (!scratch) return std::unexpected(scratch.error());
  base::Command command = base::Command::from_argv(command_line(engine));
  command.env_set("TMPDIR", scratch->path().string());
  return Spawn{std::move(command), std::move(*scratch)};
}

void remove_leftover_scratch(const std::filesystem::path& cache) {
  // Shares its prefix with prepare(), so the two must change together or leftovers would no longer
  // be matched.
  static constexpr base::StagingPattern kScratch{kScratchPrefix, "@-*", ""};
  const base::StagingPattern patterns[] = {kScratch};
  base::remove_stale_folders(cache, patterns);
}

Outcome run(const Engine& engine, const nlohmann::json& request, const jobs::Job* job,
            const child::Options& options) {
  std::string line;
  try {
    line = request.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(internal());  // text that is not UTF-8
  }
  // Checked before prepare(), so an oversized request creates no folder. A line of exactly
  // kRequestLimit bytes still passes.
  if (line.size() > kRequestLimit) return std::unexpected(nlohmann::ordered_json{{"code", "limit"}});
  auto spawn = prepare(engine);
  if (!spawn) return std::unexpected(internal());
  // The exchange ends only once the engine is reaped; the scratch folder
  // goes after it.
  return child::run(std::move(spawn->command), line, job, options);
}

std::expected<Engine, nlohmann::ordered_json> engine_of(const framework::AppHandle& app) {
  // The handle's validity is tested before any state is asked of it; an invalid one ends in the
  // same "internal" answer as a missing launcher.
  const auto* desktop = app.valid() ? app.try_state<app::Desktop>() : nullptr;
  if (desktop == nullptr || !desktop->launcher) return std::unexpected(internal());
  auto config = app.config_dir();
  if (!config) return std::unexpected(internal());
  auto cache = app.cache_dir();
  if (!cache) return std::unexpected(internal());
  return Engine{desktop->launcher->node, desktop->launcher->cli, std::move(*config), *cache / kCacheFolder};
}

child::Options options_of(const framework::AppHandle& app) {
  child::Options options{.stop = app::stop_token(app)};
  // Without a registered Timing the default pace of child::Options stays.
  if (const auto* timing = app.valid() ? app.try_state<child::Timing>() : nullptr) options.timing = *timing;
  return options;
}

app::Pending request(const framework::AppHandle& app, nlohmann::json request, std::optional<jobs::Job> job) {
  auto engine = engine_of(app);
  if (!engine) {
    // Releases the job before the failure is set, the same order as on the working path below.
    job.reset();
    base::Promise<Outcome> failed;
    auto pending = failed.future();
    failed.set(Outcome(std::unexpected(std::move(engine.error()))));
    return pending;
  }
  // The closure owns all it uses, because it may run after this function has returned. It is
  // mutable so that the job can be reset inside it.
  auto work = [engine = std::move(*engine), request = std::move(request), job = std::move(job),
               options = options_of(app)]() mutable -> Outcome {
    // The job is lent as a plain pointer, null when none was given; it stays in the closure until
    // the exchange is over.
    Outcome outcome = run(engine, request, job ? &*job : nullptr, options);
    job.reset();  // the key is free before anyone learns the outcome
    return outcome;
  };
  return app::spawn_blocking(app, std::move(work)).map([](base::Future<Outcome>::Result result) -> Outcome {
    // A task that brought no outcome of its own is answered as "internal", so callers see one kind
    // of error only.
    if (!result) return std::unexpected(internal());
    return std::move(*result);
  });
}

}  // namespace quillora::speech
