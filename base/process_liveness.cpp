#include "base/process_liveness.h"

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

#include "base/files.h"

namespace quillora::base {
namespace {

namespace chr = std::chrono;

// Room for a wall clock stepped after the write and for the coarse
// granularity of file times; a pid reused within it keeps a leftover alive,
// which errs on the safe side.
constexpr chr::seconds kMargin{2};

chr::nanoseconds since_boot_now() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return chr::seconds(now.tv_sec) + chr::nanoseconds(now.tv_nsec);
}

}  // namespace

std::optional<chr::nanoseconds> process_start_time(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  ReadOptions options;
  options.max_bytes = 4096;
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat", options);
  if (!stat) return std::nullopt;
  // The command name in parentheses may hold spaces and ")"; the fields
  // after its last ")" start with field 3, so field 22 (the start time in
  // clock ticks) is the 20th of them.
  const std::size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*stat).substr(close + 1);
  for (int field = 3; field <= 22; ++field) {
    const std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) {
      unsigned long long ticks = 0;
      const auto [ptr, error] = std::from_chars(rest.data(), rest.data() + end, ticks);
      if (error != std::errc() || ptr != rest.data() + end) return std::nullopt;
      const long per_second = ::sysconf(_SC_CLK_TCK);
      if (per_second <= 0) return std::nullopt;
      return chr::nanoseconds(static_cast<long long>(ticks) * (1'000'000'000LL / per_second));
    }
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

bool process_alive(pid_t pid, chr::system_clock::time_point changed) {
  if (pid <= 0) return true;  // not an id we can judge
  if (::kill(pid, 0) != 0 && errno == ESRCH) return false;
  const auto started = process_start_time(pid);
  if (!started) {
    // Gone between the two looks, or not ours to read.
    return !(::kill(pid, 0) != 0 && errno == ESRCH);
  }
  const auto changed_since_boot =
      chr::duration_cast<chr::nanoseconds>(changed - chr::system_clock::now()) + since_boot_now();
  return *started <= changed_since_boot + kMargin;
}

bool writer_alive(pid_t pid, const std::filesystem::path& left) {
  struct stat st {};
  if (::lstat(left.c_str(), &st) != 0) return false;
  const auto modified = chr::system_clock::time_point(
      chr::duration_cast<chr::system_clock::duration>(chr::seconds(st.st_mtim.tv_sec) +
                                                     chr::nanoseconds(st.st_mtim.tv_nsec)));
  return process_alive(pid, modified);
}

}  // namespace quillora::base
