// Spawn-and-wait of /bin/true through base::process against a bare
// posix_spawn + waitpid. The wrapper adds pipes for nothing here (all three
// streams go to /dev/null, as in the baseline) but still builds argv, the
// signal set-up, closefrom and a pidfd; its cost should stay within a few
// per cent of the baseline. With a stop token the child also leads a group
// of its own and a stop callback is registered and removed: that must stay
// within 5 per cent.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stop_token>

#include <benchmark/benchmark.h>

#include "base/process.h"

namespace {

using quillora::base::Command;
using quillora::base::Stdio;

void BM_BarePosixSpawn(benchmark::State& state) {
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("posix_spawn failed");
      break;
    }
    int status;
    waitpid(pid, &status, 0);
    benchmark::DoNotOptimize(status);
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_BarePosixSpawn)->UseRealTime();

void BM_SpawnAndWait(benchmark::State& state) {
  Command command("/bin/true");
  command.in = Stdio::null();
  command.out = Stdio::null();
  command.err = Stdio::null();
  for (auto _ : state) {
    auto child = quillora::base::spawn(command);
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    benchmark::DoNotOptimize(child->wait());
  }
}
BENCHMARK(BM_SpawnAndWait)->UseRealTime();

void BM_SpawnWithStopTokenAndWait(benchmark::State& state) {
  Command command("/bin/true");
  command.in = Stdio::null();
  command.out = Stdio::null();
  command.err = Stdio::null();
  std::stop_source stop;
  for (auto _ : state) {
    auto child = quillora::base::spawn(command, stop.get_token());
    if (!child) {
      state.SkipWithError("spawn failed");
      break;
    }
    benchmark::DoNotOptimize(child->wait());
  }
}
BENCHMARK(BM_SpawnWithStopTokenAndWait)->UseRealTime();

// The common case: run() with stdout and stderr captured.
void BM_RunCaptured(benchmark::State& state) {
  Command command("/bin/true");
  for (auto _ : state) {
    auto output = quillora::base::run(command);
    if (!output) {
      state.SkipWithError("run failed");
      break;
    }
    benchmark::DoNotOptimize(output->status);
  }
}
BENCHMARK(BM_RunCaptured)->UseRealTime();

}  // namespace
