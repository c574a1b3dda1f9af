#include "commands_git/window_runs.h"

#include <vector>

#include "app/runtime.h"
#include "commands_git/repository.h"

namespace quillora::commands_git {

namespace {

// Held by the application's state, which hands out raw pointers: the
// shared pointer keeps the record alive for runs that outlast a teardown.
struct WindowRunsState {
  std::shared_ptr<WindowRuns> runs;
};

}  // namespace

std::size_t WindowRuns::stop(std::string_view label) {
  std::vector<std::stop_source> stopping;
  {
    std::lock_guard held(mutex_);
    auto [first, last] = running_.equal_range(label);
    for (auto it = first; it != last; ++it) stopping.push_back(it->second);
  }
  // A stop runs the callbacks of the runs waiting on it: outside the mutex.
  for (auto& source : stopping) source.request_stop();
  return stopping.size();
}

void WindowRuns::add(std::string_view label, const std::stop_source& source) {
  std::lock_guard held(mutex_);
  running_.emplace(std::string(label), source);
}

void WindowRuns::remove(std::string_view label, const std::stop_source& source) {
  std::lock_guard held(mutex_);
  auto [first, last] = running_.equal_range(label);
  for (auto it = first; it != last; ++it) {
    if (it->second == source) {
      running_.erase(it);
      return;
    }
  }
}

std::shared_ptr<WindowRuns> window_runs_of(const framework::AppHandle& app) {
  if (const auto* made = app.try_state<WindowRunsState>()) return made->runs;
  // A second caller racing here loses its record to the first one's.
  (void)app.manage(WindowRunsState{std::make_shared<WindowRuns>()});
  return app.state<WindowRunsState>().runs;
}

WindowRun::WindowRun(const framework::AppHandle& app, std::string_view label)
    : runs_(window_runs_of(app)),
      label_(label),
      on_quit_(app::stop_token(app), Forward{source_}),
      git_(git_of(app)) {
  git_.stop = source_.get_token();
  runs_->add(label_, source_);
}

WindowRun::~WindowRun() { runs_->remove(label_, source_); }

}  // namespace quillora::commands_git
