#include "tests/e2e/support/xvfb.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "base/tools.h"
#include "base/unique_fd.h"

namespace quillora::e2e {
namespace {

constexpr int kFirstDisplay = 120;
constexpr int kDisplayRange = 600;
constexpr int kAttempts = 20;
constexpr auto kStartTimeout = std::chrono::seconds(20);

std::filesystem::path socket_of(int display) {
  return std::filesystem::path("/tmp/.X11-unix") / ("X" + std::to_string(display));
}

// The process named in the display's lock file: 0 when there is no lock,
// -1 while it is being written.
long lock_owner(int display) {
  std::ifstream lock("/tmp/.X" + std::to_string(display) + "-lock");
  if (!lock) return 0;
  long pid = -1;
  lock >> pid;
  return pid > 0 ? pid : -1;
}

// A display is taken while the server named in its lock file runs; a lock
// left by a server that died is cleaned up by the next one.
bool taken(int display) {
  const long pid = lock_owner(display);
  if (pid == 0) return false;
  if (pid < 0) return true;  // someone is starting there
  return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// True once the server accepts connections on its socket.
bool accepting(int display) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socket_of(display).string();
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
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
    base::Command command(program.string(),
                          {":" + std::to_string(display), "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    command.out = base::Stdio::null();
    command.err = base::Stdio::null();
    command.group = base::ProcessGroup::kNewGroup;
    auto child = base::spawn(command);
    if (!child) return std::unexpected("cannot start Xvfb: " + child.error().text);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    bool ready = false;
    while (std::chrono::steady_clock::now() < deadline) {
      if (child->try_wait()) break;  // lost the race for this number, or failed
      if (lock_owner(display) == long(child->pid()) && accepting(display)) {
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

Xvfb::~Xvfb() {
  if (!child_.valid()) return;
  child_.kill(SIGTERM);
  child_.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(3));
}

}  // namespace quillora::e2e
