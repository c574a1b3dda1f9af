/*
 * Builds the JSON requests of the speech commands and hands them to `request`. `operation` starts
 * each body with the operation's name, and the command adds its arguments under fixed keys.
 * Measuring and synthesising go through `cancellable`, which may register a job first; `cancel`
 * finds that job by the same window label and request id.
 */
#include "speech/commands.h"

#include <utility>

#include "speech/jobs.h"
#include "speech/speech.h"

namespace quillora::speech::commands {

namespace {

// For "test" this gives {"operation":"test"}: the inner braces form one key and its value, not an
// array.
nlohmann::json operation(std::string_view name) { return nlohmann::json{{"operation", name}}; }

// Measuring and synthesising: with a request id the operation is a job the
// page can cancel, registered before the engine starts.
app::Reply cancellable(const framework::AppHandle& app, const framework::Window& window, nlohmann::json request,
                         const std::optional<std::string>& request_id) {
  std::optional<jobs::Job> job;
  if (request_id) {
    auto registered = jobs::register_job(window.label(), *request_id);
    // No request is made when registering fails: the id is malformed or already running, its
    // cancel came first, or the table is full.
    if (!registered) return app::Outcome(std::unexpected(std::move(registered.error())));
    job.emplace(std::move(*registered));
  }
  // The job travels with the request because its destruction removes the table entry; left behind
  // here, it could not be cancelled once this returned.
  return speech::request(app, std::move(request), std::move(job));
}

}  // namespace

app::Pending clear_cache(framework::AppHandle app) { return request(app, operation("clear-cache")); }

app::Pending cache_size(framework::AppHandle app) { return request(app, operation("cache-size")); }

app::Pending test(framework::AppHandle app, std::string text, nlohmann::json settings) {
  auto body = operation("test");
  body["settings"] = std::move(settings);
  body["text"] = std::move(text);
  return request(app, std::move(body));
}

app::Pending cached(framework::AppHandle app, nlohmann::json parts) {
  auto body = operation("cached");
  body["parts"] = std::move(parts);
  return request(app, std::move(body));
}

app::Reply measure(framework::AppHandle app, framework::Window window, nlohmann::json pages,
                     std::optional<std::string> request_id) {
  auto body = operation("measure");
  body["pages"] = std::move(pages);
  return cancellable(app, window, std::move(body), request_id);
}

app::Reply synthesize(framework::AppHandle app, framework::Window window, nlohmann::json parts,
                        std::optional<std::string> request_id) {
  auto body = operation("synthesize");
  body["parts"] = std::move(parts);
  return cancellable(app, window, std::move(body), request_id);
}

app::Pending configure(framework::AppHandle app, nlohmann::json settings) {
  auto body = operation("configure");
  body["settings"] = std::move(settings);
  return request(app, std::move(body));
}

app::Pending settings(framework::AppHandle app) { return request(app, operation("settings")); }

app::Outcome cancel(framework::Window window, std::string request_id) {
  auto cancelled = jobs::cancel(window.label(), request_id);
  if (!cancelled) return std::unexpected(std::move(cancelled.error()));
  // Null also answers a cancel that came before its operation and was recorded for the
  // registration to find.
  return nullptr;
}

}  // namespace quillora::speech::commands
