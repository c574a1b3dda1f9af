// Linked into every unit test program: a program still running long after
// any test could need prints every thread's stack, then aborts. A test that
// hangs on a CI machine then says where it waits, rather than being killed
// without a word when CI's time runs out.

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

// Far above the slowest test on a loaded two-core machine and above the
// patience of any one wait (tests/support/patience.h), and below ctest's
// limit a test (fifteen minutes), which kills silently.
constexpr std::chrono::seconds kDefaultLimit{600};

std::chrono::seconds limit() {
  if (const char* text = std::getenv("QUILLORA_TEST_HANG_SECONDS")) {
    char* end = nullptr;
    const long seconds = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && seconds > 0) return std::chrono::seconds(seconds);
  }
  return kDefaultLimit;
}

// gdb, in a child of ours, attached to us; its report goes to our stderr.
void print_stacks() {
  const std::string pid = std::to_string(::getpid());
  // Where Yama restricts tracing to ancestors, this lets our own child in.
  (void)::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    (void)::dup2(STDERR_FILENO, STDOUT_FILENO);
    ::execlp("gdb", "gdb", "-nx", "-batch", "-p", pid.c_str(), "-ex", "thread apply all backtrace", nullptr);
    std::fprintf(stderr, "hang report: gdb could not be started, so no stacks\n");
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

void watch(std::chrono::seconds limit) {
  std::this_thread::sleep_for(limit);
  std::fprintf(stderr, "\nhang report: test program still running after %lld s; every thread's stack follows\n",
               static_cast<long long>(limit.count()));
  std::fflush(stderr);
  print_stacks();
  std::abort();
}

[[maybe_unused]] const bool kWatching = [] {
  std::thread(watch, limit()).detach();
  return true;
}();

}  // namespace
