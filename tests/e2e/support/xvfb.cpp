#include "tests/e2e/support/xvfb.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/tools.h"

namespace quillora::e2e {
namespace {

constexpr int kFirstDisplay = 120;
constexpr int kDisplayRange = 600;
constexpr int kAttempts = 20;
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::filesystem::path socket_of(int display) {
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + std::to_string(display));
}

bool taken(int display) {
  std::error_code ignored;
  return std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock", ignored) ||
         std::filesystem::exists(socket_of(display), ignored);
}

}  // namespace

std::optional<std::filesystem::path> find_xvfb() {
  for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"}) {
    if (::access(candidate, X_OK) == 0) return std::filesystem::path(candidate);
  }
  const char* path = std::getenv("PATH");
  return base::find_in_search_path("Xvfb", path != nullptr ? path : "");
}

std::expected<Xvfb, std::string> Xvfb::start(const std::filesystem::path& program) {
  // Tests of several processes run at once; each starts at its own place.
  int display = kFirstDisplay + int(::getpid() % kDisplayRange);
  std::string last_error = "no free display number";
  for (int attempt = 0; attempt < kAttempts; ++attempt, ++display) {
    if (taken(display)) continue;
    base::Command command(program.string(), {":" + std::to_string(display), "-screen", "0", "1280x800x24",
                                             "-nolisten", "tcp"});
    command.out = base::Stdio::null();
    command.err = base::Stdio::null();
    command.group = base::ProcessGroup::kNewGroup;
    auto child = base::spawn(command);
    if (!child) return std::unexpected("cannot start Xvfb: " + child.error().text);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (child->try_wait()) break;  // lost the race for this number, or failed
      std::error_code ignored;
      if (std::filesystem::exists(socket_of(display), ignored)) {
        ready = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready) return Xvfb(std::move(*child), ":" + std::to_string(display));
    last_error = "Xvfb :" + std::to_string(display) + " did not start";
  }
  return std::unexpected(last_error);
}

}  // namespace quillora::e2e
