#include "tests/e2e/support/xvfb.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "base/tools.h"
#include "base/unique_fd.h"
#include "support/patience.h"

namespace quillora::e2e {
namespace {

// On two cores shared with other test runs and another application's web
// process, Xvfb took over 20 s to start.
constexpr auto kStartTimeout = test::kPatience;

// The first line Xvfb writes on `out` (its display number, once it accepts
// clients); nothing when it ends or the time runs out first.
std::optional<std::string> first_line(int out, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{out, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[64];
    const ssize_t got = ::read(out, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    line.append(buffer, static_cast<std::size_t>(got));
    if (const auto end = line.find('\n'); end != std::string::npos) return line.substr(0, end);
  }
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
  // Xvfb picks the display number itself: the first one whose lock file,
  // socket and abstract socket are all free, which it holds from then on. A
  // number picked here could still be held by a server of another test
  // that is going away, and a client would then reach that one. Without
  // resets, a client leaving last cannot make the next one's connection
  // fail while the server starts over. Without auto-repeat ("-r"), a key
  // the tests press is typed once however late the starved server gets to
  // its release: with it, a release later than the repeat delay typed the
  // key again and garbled a command line.
  base::Command command(program.string(),
                        {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", "-r"});
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::null();
  command.group = base::ProcessGroup::kNewGroup;
  auto child = base::spawn(command);
  if (!child) return std::unexpected("cannot start Xvfb: " + child.error().text);
  const base::UniqueFd out = child->take_stdout();
  const auto number = first_line(out.get(), std::chrono::steady_clock::now() + kStartTimeout);
  if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos) {
    return std::unexpected("Xvfb did not start");
  }
  return Xvfb(std::move(*child), ":" + *number);
}

Xvfb::~Xvfb() {
  if (!child_.valid()) return;
  child_.kill(SIGTERM);
  child_.wait_until(std::chrono::steady_clock::now() + test::kStopGrace);
}

}  // namespace quillora::e2e
