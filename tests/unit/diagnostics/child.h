#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs `body` in a forked child, for what can happen only once per process
// (the process-wide sink) or ends the process (a panic). Returns the raw
// wait status. The child never returns into the test runner.
namespace quillora::diagnostics::testing_child {

inline int run(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    int code = 120;
    try {
      code = body();
    } catch (...) {
      code = 121;
    }
    ::_exit(code);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

inline bool exited_with(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace quillora::diagnostics::testing_child
