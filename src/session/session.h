#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "base/process.h"
#include "base/unique_fd.h"

namespace quillora::session {

// How long a stopping host gets to end by itself after its input closed.
struct StopOptions {
  std::chrono::milliseconds limit{4'000};
};

// A running session host serving one document. Move-only.
//
// Closing the host's standard input asks it to end. `stop` does that and
// waits (killing and reaping a host that does not end in time). A session
// that is dropped or replaced without `stop` is stopped the same way on a
// background thread, so no host is ever left running.
class Session {
 public:
  Session(std::filesystem::path path, std::string url, base::Child child, base::UniqueFd stdin_pipe,
          StopOptions stop = {});
  Session(Session&& other) noexcept = default;
  // The session being replaced is stopped in the background.
  Session& operator=(Session&& other) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session();

  // The document's path exactly as given to start.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The page address the host printed.
  [[nodiscard]] const std::string& url() const { return url_; }
  // The host's process id; 0 once the session was stopped or moved from.
  [[nodiscard]] pid_t pid() const { return child_.valid() ? child_.pid() : 0; }

  // Closes the host's input, gives it `StopOptions::limit` to end (waiting
  // for its exit itself, not looking again on a timer), then kills and
  // reaps it. Blocks up to the limit plus the kill; call it off the main
  // thread.
  void stop() &&;
  // Hands `stop` to a background thread and returns at once.
  void stop_in_background() &&;

  // True while the host has not exited. Never blocks; a failed check counts
  // as not running.
  [[nodiscard]] bool is_running();

 private:
  void stop_now();
  void release_to_background();

  std::filesystem::path path_;
  std::string url_;
  base::Child child_;
  base::UniqueFd stdin_;
  StopOptions stop_options_;
};

}  // namespace quillora::session
