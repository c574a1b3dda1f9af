#include "session/session.h"

#include <memory>
#include <system_error>
#include <thread>

namespace quillora::session {

Session::Session(std::filesystem::path path, std::string url, base::Child child, base::UniqueFd stdin_pipe,
                 StopOptions stop)
    : path_(std::move(path)),
      url_(std::move(url)),
      child_(std::move(child)),
      stdin_(std::move(stdin_pipe)),
      stop_options_(stop) {}

Session& Session::operator=(Session&& other) noexcept {
  if (this != &other) {
    release_to_background();
    path_ = std::move(other.path_);
    url_ = std::move(other.url_);
    child_ = std::move(other.child_);
    stdin_ = std::move(other.stdin_);
    stop_options_ = other.stop_options_;
  }
  return *this;
}

Session::~Session() { release_to_background(); }

void Session::stop() && { stop_now(); }

void Session::stop_in_background() && { release_to_background(); }

bool Session::is_running() {
  if (!child_.valid()) return false;
  return !child_.try_wait().has_value();
}

void Session::stop_now() {
  if (!child_.valid()) return;
  stdin_.reset();
  if (!child_.wait_until(std::chrono::steady_clock::now() + stop_options_.limit)) {
    child_.kill();
    child_.wait();
  }
  child_ = base::Child();
}

// A dropped session must not leave its host running, and dropping must not
// block (it happens under the session table's lock and on the main thread).
void Session::release_to_background() {
  if (!child_.valid()) return;
  auto owned = std::make_shared<Session>(std::move(*this));
  try {
    std::thread([owned] { std::move(*owned).stop(); }).detach();
  } catch (const std::system_error&) {
    // No thread to hand it to: stopping here blocks, but leaves nothing running.
    std::move(*owned).stop();
  }
}

}  // namespace quillora::session
