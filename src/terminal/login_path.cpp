#include "terminal/login_path.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "base/process.h"

namespace quillora::terminal::agents {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string own_path(const base::Context& context) { return context.environment.get("PATH").value_or(""); }

std::string probe_script() {
  return fmt::format("printf '\\n{0}%s{0}\\n' \"$PATH\"", kLoginPathMarker);
}

// Collects the shell's output without ever blocking on it: a job the
// start-up files left in the background may hold the pipe open long after
// the shell itself has gone.
class OutputCollector {
 public:
  explicit OutputCollector(base::UniqueFd pipe) : pipe_(std::move(pipe)) {
    int flags = ::fcntl(pipe_.get(), F_GETFL);
    if (flags < 0 || ::fcntl(pipe_.get(), F_SETFL, flags | O_NONBLOCK) < 0) pipe_.reset();
  }

  // Takes whatever the pipe holds now.
  void drain() {
    while (pipe_) {
      if (output_.size() >= kProbeOutputCap) {
        pipe_.reset();
        return;
      }
      char buffer[4096];
      std::size_t room = std::min(sizeof buffer, kProbeOutputCap - output_.size());
      ssize_t n = ::read(pipe_.get(), buffer, room);
      if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return;
      } else {
        pipe_.reset();  // end of file, or an error: what was read is kept
      }
    }
  }

  // Sleeps until output arrives or `timeout` has passed.
  void wait(std::chrono::milliseconds timeout) const {
    if (!pipe_) {
      std::this_thread::sleep_for(timeout);
      return;
    }
    pollfd entry{pipe_.get(), POLLIN, 0};
    (void)::poll(&entry, 1, static_cast<int>(timeout.count()));
  }

  void close() { pipe_.reset(); }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  base::UniqueFd pipe_;
  std::string output_;
};

}  // namespace

std::optional<std::string> parse_login_path(std::string_view output) {
  std::size_t end = output.rfind(kLoginPathMarker);
  if (end == std::string_view::npos || end < kLoginPathMarker.size()) return std::nullopt;
  std::size_t start = output.rfind(kLoginPathMarker, end - kLoginPathMarker.size());
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t value_start = start + kLoginPathMarker.size();
  std::string_view value = output.substr(value_start, end - value_start);
  if (value.empty() || value.find('\n') != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

std::string login_path(const base::Context& context, const ProbeTimings& timings, const std::stop_token& stop) {
  std::string shell = context.environment.get_non_empty("SHELL").value_or(context.tools.login_shell_fallback);
  base::Command command(shell, {"-l", "-i", "-c", probe_script()});
  command.env_base(context.environment).env_set("TERM", "dumb");
  command.in = base::Stdio::null();
  command.out = base::Stdio::pipe();
  command.err = base::Stdio::null();
  // A session of its own: an interactive shell in a mere new group under
  // the application's terminal would stop itself trying to take that
  // terminal over.
  command.group = base::ProcessGroup::kNewSession;
  auto child = base::spawn(command);
  if (!child) return own_path(context);

  OutputCollector collector(child->take_stdout());
  const auto deadline = SteadyClock::now() + timings.deadline;
  for (;;) {
    collector.drain();
    if (auto status = child->try_wait()) {
      // Everything the shell wrote is in the pipe now.
      collector.drain();
      collector.close();
      if (!status->success()) return own_path(context);
      return parse_login_path(collector.output()).value_or(own_path(context));
    }
    auto now = SteadyClock::now();
    if (now >= deadline || stop.stop_requested()) {
      child->kill_group(SIGKILL);
      (void)child->wait();
      return own_path(context);
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    collector.wait(std::min(timings.poll, left));
  }
}

std::string PathCache::search_path(const std::stop_token& stop) {
  std::lock_guard lock(mutex_);
  if (cached_ && context_.clock->steady_now() - cached_->first < timings_.cache_for) return cached_->second;
  std::string path = login_path(context_, timings_, stop);
  cached_.emplace(context_.clock->steady_now(), path);
  return path;
}

std::vector<AgentCli> detect(PathCache& cache, const std::stop_token& stop) {
  return installed(cache.search_path(stop));
}

}  // namespace quillora::terminal::agents
