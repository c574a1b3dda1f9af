#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/tools.h"
#include "terminal/agents.h"

// The program search path the user's login shell builds, asked of the shell
// itself and kept for a while, so agent tools are found where the user's
// own terminal would find them.
namespace quillora::terminal::agents {

// Written twice around the PATH by the probe's command.
inline constexpr std::string_view kLoginPathMarker = "__QUILLORA_LOGIN_PATH__";

struct ProbeTimings {
  // How long the login shell may take before it is killed.
  std::chrono::milliseconds deadline{5'000};
  // How often the probe looks at the shell meanwhile.
  std::chrono::milliseconds poll{20};
  // How long an answer, also a fall-back, is used again.
  std::chrono::milliseconds cache_for{15'000};
};

// The most of the shell's output that is read.
inline constexpr std::size_t kProbeOutputCap = 256 * 1024;

// The PATH between the last two markers of the probe's output; nothing when
// they are missing, or the value is empty or spans lines.
[[nodiscard]] std::optional<std::string> parse_login_path(std::string_view output);

// Runs the login shell once and answers its PATH, or the application's own
// PATH (empty when unset) when anything goes wrong or `stop` is requested.
// The shell starts in a session of its own, so it never meets the
// application's terminal; it has ended, or has been killed with its group,
// before this returns.
[[nodiscard]] std::string login_path(const base::Context& context, const ProbeTimings& timings = {},
                                     const std::stop_token& stop = {});

// One remembered answer of the probe. The application keeps one; tests make
// their own. Concurrent callers wait for one probe and share its answer.
class PathCache {
 public:
  explicit PathCache(base::Context context, ProbeTimings timings = {})
      : context_(std::move(context)), timings_(timings) {}
  PathCache(const PathCache&) = delete;
  PathCache& operator=(const PathCache&) = delete;

  // The login PATH; may run the probe (up to the deadline, or until
  // `stop`). Never on the main thread.
  [[nodiscard]] std::string search_path(const std::stop_token& stop = {});

  [[nodiscard]] const base::Context& context() const { return context_; }

 private:
  base::Context context_;
  ProbeTimings timings_;
  std::mutex mutex_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::string>> cached_;
};

// The installed tools on the login PATH.
[[nodiscard]] std::vector<AgentCli> detect(PathCache& cache, const std::stop_token& stop = {});

}  // namespace quillora::terminal::agents
