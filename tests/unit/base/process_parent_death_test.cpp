#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/process.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

using test::sh;

// A child with a parent-death signal ends when the process that started it
// dies; one without runs on. The starter is a forked intermediate that
// dies without cleaning up, as a crashed application would.
TEST(ProcessParentDeath, ChildEndsWhenItsStarterDies) {
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t starter = ::fork();
  if (starter == 0) {
    ::close(report[0]);
    Command bound("/bin/sleep", {"600"});
    bound.out = Stdio::null();
    bound.err = Stdio::null();
    Command free_running = bound;
    bound.parent_death_signal = SIGKILL;
    auto first = spawn(bound);
    auto second = spawn(free_running);
    if (!first || !second) ::_exit(1);
    const pid_t pids[2] = {first->pid(), second->pid()};
    if (::write(report[1], pids, sizeof pids) != static_cast<ssize_t>(sizeof pids)) ::_exit(1);
    ::_exit(0);  // no destructor runs: the children are left as they are
  }
  ::close(report[1]);
  pid_t pids[2] = {-1, -1};
  const ssize_t got = ::read(report[0], pids, sizeof pids);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(starter, &status, 0), starter);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof pids));

  EXPECT_TRUE(test::eventually([&] { return test::process_gone(pids[0]); })) << "the bound child outlived its starter";
  EXPECT_FALSE(test::process_gone(pids[1]));
  ::kill(pids[1], SIGKILL);
  EXPECT_TRUE(test::eventually([&] { return test::process_gone(pids[1]); }));
}

// The start after a fork that the signal needs behaves as every other
// start: streams, working folder, passed descriptors, groups, signals and
// descriptors the child inherits, and errors before the program runs.
TEST(ProcessParentDeath, StartsTheChildAsAnyOtherStart) {
  test::TempHome temp;
  temp.write_file("not-executable", "#!/bin/sh\n", 0644);
  UniqueFd leaked(::open("/dev/null", O_RDONLY));  // without close-on-exec
  ASSERT_TRUE(leaked.valid());
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &previous);

  struct Case {
    const char* name;
    Command command;
  };
  auto with = [](Command command, auto edit) {
    edit(command);
    return command;
  };
  std::vector<Case> cases{
      {"Streams", with(sh("cat; echo err >&2"), [](Command& c) { c.in = Stdio::from_bytes("in\n"); })},
      {"Merged", with(sh("echo a; echo b >&2; echo c"), [](Command& c) { c.err = Stdio::to_stdout(); })},
      {"Folder", with(sh("pwd"), [&](Command& c) { c.cwd = temp.root(); })},
      {"Passed", with(sh("cat <&3; cat <&5"), [](Command& c) {
         c.pass_fd(3, Stdio::from_bytes("three\n"));
         c.pass_fd(5, Stdio::null());
       })},
      {"Descriptors", sh("ls -v /proc/$$/fd; :")},
      {"Signals", Command("/bin/grep", {"-E", "^Sig(Ign|Blk):", "/proc/self/status"})},
      {"Group", with(sh("test $(ps -o pgid= -p $$) -eq $$ && echo leads"),
                     [](Command& c) { c.group = ProcessGroup::kNewGroup; })},
      {"Session", with(sh("test $(ps -o sid= -p $$) -eq $$ && echo leads"),
                       [](Command& c) { c.group = ProcessGroup::kNewSession; })},
      {"MissingProgram", Command(temp.path("no/such").string())},
      {"NotExecutable", Command(temp.path("not-executable").string())},
      {"MissingFolder", with(Command("/bin/true"), [&](Command& c) { c.cwd = temp.path("none"); })},
  };
  for (auto& c : cases) {
    Command bound = c.command;
    bound.parent_death_signal = SIGKILL;
    auto plain = run(c.command);
    auto signalled = run(bound);
    ASSERT_EQ(plain.has_value(), signalled.has_value()) << c.name;
    if (!plain) {
      EXPECT_EQ(signalled.error().error, plain.error().error) << c.name;
      EXPECT_EQ(signalled.error().text, plain.error().text) << c.name;
      continue;
    }
    EXPECT_EQ(signalled->status, plain->status) << c.name;
    EXPECT_EQ(signalled->err, plain->err) << c.name;
    EXPECT_EQ(signalled->out, plain->out) << c.name;
  }
  ::sigaction(SIGUSR2, &previous, nullptr);
}

}  // namespace
}  // namespace quillora::base
