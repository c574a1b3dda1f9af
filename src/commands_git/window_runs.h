#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "framework/core/app.h"
#include "git/runner.h"

// Which git runs belong to which window, so that a window's page can end
// the git its own calls started (a commit hook or a signing prompt left
// open) without touching another window's.
namespace quillora::commands_git {

class WindowRuns {
 public:
  // Requests the stop of every git run the window `label` has going: each
  // one's process group gets SIGTERM, then SIGKILL after a short grace, and
  // the call that started it answers with git's stop. Answers how many runs
  // were asked to stop. Returns at once: the runs end on their own threads.
  std::size_t stop(std::string_view label);

 private:
  friend class WindowRun;
  void add(std::string_view label, const std::stop_source& source);
  void remove(std::string_view label, const std::stop_source& source);

  std::mutex mutex_;
  std::multimap<std::string, std::stop_source, std::less<>> running_;
};

// The application's record of window runs, made at first use.
[[nodiscard]] std::shared_ptr<WindowRuns> window_runs_of(const framework::AppHandle& app);

// The git work of one call of a window: its runs end when the window's git
// is stopped or when the application quits, whichever comes first.
class WindowRun {
 public:
  WindowRun(const framework::AppHandle& app, std::string_view label);
  ~WindowRun();
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // How the call runs git: as `git_of`, with this call's stop.
  [[nodiscard]] const git::Git& git() const { return git_; }

 private:
  struct Forward {
    std::stop_source target;
    void operator()() noexcept { target.request_stop(); }
  };

  std::shared_ptr<WindowRuns> runs_;
  std::string label_;
  std::stop_source source_;
  // Quitting the application stops this call's git too.
  std::stop_callback<Forward> on_quit_;
  git::Git git_;
};

}  // namespace quillora::commands_git
