/*
 * Runs real shell and system programs through the process API and checks their output, their exit
 * status and what they inherit. A Command carries the program, arguments, environment edits,
 * streams and group; run takes it and returns captured output with an ExitStatus, while spawn
 * returns a Child whose pipes can be taken and which is then waited on, killed, detached or
 * dropped. A failed start comes back as an error value holding an errno and its text. LineReader
 * and read_to_end are tested on pipes of their own. Many checks read /proc, and those that depend
 * on the kernel finishing later poll with a time limit.
 */
#include "base/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/process_io.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::base {
namespace {

using namespace std::chrono_literals;

using test::read_all;
using test::sh;

// Reads one byte per call, so whatever follows the newline stays in the pipe for the next reader.
// End of file or an error also ends the line, so the result can be empty; callers that pass it to
// std::stoi would then get an exception.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// A process is gone once /proc no longer lists it or it is a zombie waiting
// for a parent that is not us. Waits a bounded time for the kernel to finish.
bool process_ends(pid_t pid) {
  return test::eventually([pid] { return test::process_gone(pid); });
}

// ---- capture ----

TEST(ProcessRun, CapturesTenMebibytesOnBothStreamsWithoutDeadlock) {
  // stderr is filled first: a reader that drains stdout to its end before
  // looking at stderr would wait forever on a child blocked on a full pipe.
  constexpr std::size_t kSize = 10 * 1024 * 1024;
  // 10485760 is kSize. Each stream is filled with its own letter, so bytes that land in the wrong
  // buffer show up in the find_first_not_of checks even when both sizes are right.
  auto output = run(sh("head -c 10485760 /dev/zero | tr '\\0' e >&2; head -c 10485760 /dev/zero | tr '\\0' o"));
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_TRUE(output->status.success()) << output->status.to_string();
  ASSERT_EQ(output->out.size(), kSize);
  ASSERT_EQ(output->err.size(), kSize);
  EXPECT_EQ(output->out.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(output->err.find_first_not_of('e'), std::string::npos);
  EXPECT_FALSE(output->out_truncated);
  EXPECT_FALSE(output->err_truncated);
}

TEST(ProcessRun, FeedsLargeInputWhileReadingOutput) {
  // cat echoes as it reads: writing all input before reading any output
  // would deadlock once both pipes are full.
  std::string input;
  // Counting upwards makes each line different, so a lost, repeated or reordered chunk changes the
  // text and not merely its length.
  for (int i = 0; input.size() < 4 * 1024 * 1024; ++i) input += std::to_string(i) + '\n';
  Command command("/bin/cat");
  command.in = Stdio::from_bytes(input);
  auto output = run(command);
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_TRUE(output->status.success());
  EXPECT_EQ(output->out, input);
}

TEST(ProcessRun, InputBytesReachTheChildExactly) {
  // The length is passed because construction from the pointer alone would stop at the embedded
  // NUL. It covers the 44 characters written plus the literal's own terminator, so the input also
  // ends in a NUL byte.
  const std::string input("line one\nbinary \0 byte\xff and no final newline", 45);
  // The two echo commands run only after cat has seen end of file, so "done" also proves that the
  // child's input was closed once the bytes were written.
  auto command = sh("cat; echo; echo done");
  command.in = Stdio::from_bytes(input);
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, input + "\ndone\n");
}

TEST(ProcessRun, ChildThatNeverReadsInputStillFinishes) {
  // The shell closes its own stdin, which leaves the input pipe without a reader. Writing 1 MiB
  // then fails with a broken pipe partway, and run has to treat that as the end of feeding,
  // neither as an error nor as a fatal SIGPIPE.
  auto command = sh("exec 0<&-; echo ignored");
  command.in = Stdio::from_bytes(std::string(1024 * 1024, 'x'));
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "ignored\n");
  EXPECT_TRUE(output->status.success());
}

TEST(ProcessRun, NullAndPipeInputGiveEndOfFile) {
  // run gives the caller no chance to write to a piped stdin, so it must close the write end
  // itself; otherwise wc would wait for input for ever.
  for (Stdio in : {Stdio::null(), Stdio::pipe()}) {
    auto command = sh("wc -c");
    command.in = in;
    auto output = run(command);
    ASSERT_TRUE(output.has_value());
    // Some versions of wc pad the count with spaces. The first character that is not a space must
    // be the 0.
    EXPECT_EQ(output->out.find_first_not_of(' '), output->out.find('0'));
    EXPECT_EQ(std::stoi(output->out), 0);
  }
}

struct CapCase {
  std::size_t cap;
  std::string expected;
  // Describes stdout only. The stderr expectation is worked out in the test, because that stream
  // carries just six bytes.
  bool truncated;
};

class ProcessRunCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(ProcessRunCap, KeepsOnlyTheCapAndStillDrainsTheChild) {
  // 1 MiB after the prefix: more than a pipe holds, so a child left blocked
  // on a full pipe would never exit.
  auto command = sh("printf 'abcdef'; head -c 1048576 /dev/zero; printf 'ABCDEF' >&2");
  RunOptions options;
  options.stdout_cap = GetParam().cap;
  options.stderr_cap = GetParam().cap;
  auto output = run(command, options);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->status.success());
  // With no cap, out holds the prefix plus 1 MiB of zero bytes, so only the first six bytes are
  // compared. With a cap of 4, out is "abcd" and err is "ABCD", and both are marked truncated.
  EXPECT_EQ(output->out.substr(0, 6), GetParam().expected);
  EXPECT_EQ(output->out_truncated, GetParam().truncated);
  std::string upper = GetParam().expected;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(output->err, upper);
  // A stream that fits its cap exactly is not truncated: at cap 6 all of "ABCDEF" is kept and the
  // flag stays false, while stdout at the same cap is truncated because zero bytes follow its
  // prefix.
  EXPECT_EQ(output->err_truncated, GetParam().cap < 6);
  if (GetParam().cap <= 6) {
    EXPECT_EQ(output->out.size(), GetParam().cap);
  }
}

INSTANTIATE_TEST_SUITE_P(Caps, ProcessRunCap,
                         ::testing::Values(CapCase{0, "", true}, CapCase{4, "abcd", true},
                                           CapCase{6, "abcdef", true},
                                           CapCase{RunOptions::kUnlimited, "abcdef", false}));

TEST(ProcessRun, MergesStderrIntoStdoutInOrder) {
  auto command = sh("echo one; echo two >&2; echo three");
  // Both streams share one pipe, so the order of the writes survives. With two pipes, the reader
  // could not tell which line came first.
  command.err = Stdio::to_stdout();
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "one\ntwo\nthree\n");
  EXPECT_EQ(output->err, "");
}

TEST(ProcessRun, DeadlineKillsTheGroupAndReturnsWhatWasRead) {
  // The grandchild keeps stdout open after the shell is gone: only killing
  // the whole group lets the capture end.
  auto command = sh("echo started; sleep 30 & wait");
  command.group = ProcessGroup::kNewGroup;
  RunOptions options;
  // Only the deadline ends the run; it is long enough for the shell to say
  // "started" first on a busy machine.
  options.deadline = std::chrono::steady_clock::now() + 5s;
  auto output = run(command, options);
  ASSERT_TRUE(output.has_value());
  EXPECT_TRUE(output->timed_out);
  EXPECT_EQ(output->out, "started\n");
  EXPECT_EQ(output->status.signal(), SIGKILL);
}

TEST(ProcessRun, FinishingBeforeTheDeadlineIsNotATimeOut) {
  RunOptions options;
  options.deadline = std::chrono::steady_clock::now() + 30s;
  auto output = run(sh("echo quick"), options);
  ASSERT_TRUE(output.has_value());
  EXPECT_FALSE(output->timed_out);
  EXPECT_EQ(output->out, "quick\n");
}

// ---- starting ----

struct CannotStartCase {
  std::string name;
  // A leading "@" stands for the temporary folder, whose path is known only when the test runs;
  // the test body replaces it. Without the "@" the value is used unchanged.
  std::string program;
  std::optional<std::string> cwd;  // relative to the temporary folder
  int error;
};

class ProcessCannotStart : public ::testing::TestWithParam<CannotStartCase> {
 protected:
  test::TempHome temp;
};

TEST_P(ProcessCannotStart, IsASpawnErrorWithTheSystemText) {
  temp.write_file("not-executable", "#!/bin/sh\necho hi\n", 0644);
  Command command(GetParam().program);
  if (command.program.starts_with("@")) command.program = temp.path(command.program.substr(1)).string();
  if (GetParam().cwd) command.cwd = temp.path(*GetParam().cwd);
  // PATH holds only the temporary folder, so the lookup of a bare name does not depend on what the
  // machine has installed.
  command.env_set("PATH", temp.root().string());

  auto output = run(command);
  ASSERT_FALSE(output.has_value()) << "ran with " << output->status.to_string();
  EXPECT_EQ(output.error().error, GetParam().error);
  EXPECT_EQ(output.error().text, std::string(::strerror(GetParam().error)));
  // The error names the program as the command holds it, after the "@" has been replaced. A
  // missing working folder is therefore also reported under the program's name, not the folder's.
  EXPECT_EQ(output.error().program, command.program);

  // The same command goes through spawn as well: a failed start must be known when spawn returns,
  // not later through an exit status.
  auto child = spawn(command);
  ASSERT_FALSE(child.has_value());
  EXPECT_EQ(child.error().error, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessCannotStart,
    ::testing::Values(CannotStartCase{"MissingPath", "@no/such/program", std::nullopt, ENOENT},
                      CannotStartCase{"MissingBareName", "quillora-no-such-program", std::nullopt, ENOENT},
                      CannotStartCase{"MissingWorkingFolder", "/bin/true", "no-such-folder", ENOENT},
                      CannotStartCase{"WorkingFolderIsAFile", "/bin/true", "not-executable", ENOTDIR},
                      CannotStartCase{"NotExecutable", "@not-executable", std::nullopt, EACCES}),
    [](const auto& info) { return info.param.name; });

TEST(ProcessStart, BareNameIsFoundOnTheChildsPath) {
  test::TempHome temp;
  temp.write_file("bin/quillora-probe", "#!/bin/sh\necho probe \"$0\"\n", 0755);
  Command command("quillora-probe");
  // The search uses the PATH set on the command and must carry on past a folder that does not
  // exist and past an empty entry. The script prints $0, which shows the full path that was
  // finally executed.
  command.env_set("PATH", "/nowhere::" + temp.path("bin").string());
  auto output = run(command);
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(output->out, "probe " + temp.path("bin/quillora-probe").string() + "\n");
}

TEST(ProcessStart, WorkingFolderAndArgumentsArePassedAsGiven) {
  test::TempHome temp;
  auto command = sh("pwd; for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo");
  // The first argument after a -c script becomes $0, so "name" is not printed. The other four must
  // arrive without splitting, globbing or expansion, and the empty one must not be dropped.
  command.args.insert(command.args.end(), {"name", "two words", "*", "$HOME", ""});
  command.cwd = temp.root();
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  // The shell reports its working folder with symbolic links resolved, so the expected path is
  // made canonical too.
  EXPECT_EQ(output->out, std::filesystem::canonical(temp.root()).string() + "\n[two words][*][$HOME][]\n");
}

TEST(ProcessStart, ArgZeroCanDifferFromTheProgram) {
  // With -c and no further arguments, the shell takes $0 from argv[0], which makes the override
  // visible in the output.
  Command command("/bin/sh", {"-c", "echo $0"});
  command.arg0 = "vexa-relaunch";
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "vexa-relaunch\n");

  auto from_argv = Command::from_argv({"/bin/echo", "a", "b"});
  EXPECT_EQ(run(from_argv)->out, "a b\n");
}

// ---- what the child inherits ----

TEST(ProcessStart, ChildHasDefaultSignalsAndAnEmptyMask) {
  // Ignored signals and the blocked mask both survive exec. The test therefore sets up ignored and
  // blocked signals in this process first, so the all-zero masks below can only come from a reset
  // done for the child.
  ignore_sigpipe();
  struct sigaction ignore {}, previous_usr2 {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR2, &ignore, &previous_usr2);
  sigset_t blocked, previous_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous_mask);

  auto output = run(Command("/bin/grep", {"-E", "^Sig(Ign|Blk):", "/proc/self/status"}));

  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  ::sigaction(SIGUSR2, &previous_usr2, nullptr);
  // Checked only after the mask and the SIGUSR2 action are back in place: a failing ASSERT returns
  // from the test at once and would otherwise leave them changed for later tests.
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(output->out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ProcessStart, ChildInheritsNoDescriptorBeyondTheStandardThree) {
  // Descriptors opened without close-on-exec, as a careless library would.
  UniqueFd leaked_file(::open("/dev/null", O_RDONLY));
  int leaked_pipe[2];
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  UniqueFd pipe_read(leaked_pipe[0]), pipe_write(leaked_pipe[1]);
  ASSERT_TRUE(leaked_file.valid());

  // ls lists the shell's table ($$), not its own, which holds the open
  // listing; the ":" keeps the shell from replacing itself with ls, and no
  // pipeline means the shell holds no pipe of its own meanwhile.
  for (Stdio in : {Stdio::null(), Stdio::from_bytes("input"), Stdio::pipe()}) {
    auto command = sh("ls -v /proc/$$/fd; :");
    command.in = in;
    auto output = run(command);
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(output->out, "0\n1\n2\n");
  }
}

TEST(ProcessStart, EnvironmentEditsApplyInOrder) {
  auto base = Environment::from_strings(
      {"GIT_TRACE=1", "GIT_TRACE_PACKET=2", "GIT_TRACER=3", "KEEP=kept", "DROP=x", "LC_ALL=fr_FR"});
  Command command("/usr/bin/env");
  // The prefix test also removes GIT_TRACER, and the last edit brings GIT_TRACE back because it
  // comes after the removal. The expected output is ordered by name: GIT_TRACE was added last but
  // is printed first.
  command.env_base(base)
      .env_remove_if([](std::string_view name) { return name.starts_with("GIT_TRACE"); })
      .env_remove("DROP")
      .env_set("LC_ALL", "C")
      .env_set("GIT_TRACE", "set after the removal");
  auto output = run(command);
  ASSERT_TRUE(output.has_value()) << output.error().text;
  EXPECT_EQ(output->out, "GIT_TRACE=set after the removal\nKEEP=kept\nLC_ALL=C\n");
}

TEST(ProcessStart, EditsStartFromTheApplicationsEnvironment) {
  Command command("/usr/bin/env");
  command.env_set("QUILLORA_TEST_ADDED", "yes");
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  auto expected = Environment::capture().with("QUILLORA_TEST_ADDED", "yes");
  std::string joined;
  for (const auto& entry : expected.to_strings()) joined += entry + "\n";
  std::vector<std::string> lines;
  std::istringstream stream(output->out);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  // The child's lines are parsed back into an Environment, so both sides are compared in the same
  // form rather than as raw text.
  EXPECT_EQ(Environment::from_strings(lines), expected);

  // The program is given as an absolute path, so it can still be started when the cleared
  // environment has no PATH.
  Command cleared("/usr/bin/env");
  cleared.env_clear();
  EXPECT_EQ(run(cleared)->out, "");
}

// ---- exit status ----

struct StatusCase {
  // Each case sets exactly one of code and signal; the empty one states that the status must not
  // report that kind of ending.
  std::string script;
  std::optional<int> code;
  std::optional<int> signal;
  std::string text;
};

class ProcessStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ProcessStatus, TellsExitCodeFromSignal) {
  auto output = run(sh(GetParam().script));
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->status.code(), GetParam().code);
  EXPECT_EQ(output->status.signal(), GetParam().signal);
  // An empty code does not compare equal to 0, so a child killed by a signal must not count as a
  // success.
  EXPECT_EQ(output->status.success(), GetParam().code == 0);
  EXPECT_EQ(output->status.to_string(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessStatus,
                         ::testing::Values(StatusCase{"exit 0", 0, std::nullopt, "exit status: 0"},
                                           StatusCase{"exit 3", 3, std::nullopt, "exit status: 3"},
                                           StatusCase{"exit 255", 255, std::nullopt, "exit status: 255"},
                                           StatusCase{"kill -TERM $$", std::nullopt, SIGTERM, "signal: 15 (SIGTERM)"},
                                           StatusCase{"kill -KILL $$", std::nullopt, SIGKILL, "signal: 9 (SIGKILL)"}));

// ---- Child ----

TEST(ProcessChild, WaitWithDeadlineTimesOutThenKillReaps) {
  // exec replaces the shell with sleep, so the pid held by the handle is the sleep itself and
  // killing it leaves no process behind.
  auto child = spawn(sh("exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->wait_for(50ms), std::nullopt);
  EXPECT_EQ(child->try_wait(), std::nullopt);
  EXPECT_TRUE(child->kill());
  auto status = child->wait();
  EXPECT_EQ(status.signal(), SIGKILL);
  // Reaped: the pid may belong to someone else now, so no more signals.
  EXPECT_FALSE(child->kill());
  EXPECT_EQ(child->try_wait(), status);
  EXPECT_EQ(child->wait_until(std::chrono::steady_clock::now()), status);
}

TEST(ProcessChild, AnotherThreadCanKillWhileOneWaits) {
  auto child = spawn(sh("exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  ExitStatus seen;
  std::thread waiter([&] { seen = child->wait(); });
  // The waiter must not hold the handle's lock while it sleeps, or this
  // kill would wait for a child that only it can end.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(child->kill(SIGTERM));
  waiter.join();
  EXPECT_EQ(seen.signal(), SIGTERM);
  // seen is read only after join, which makes the waiter's write visible here. A further wait
  // returns the stored status instead of waiting on a pid that has already been reaped.
  EXPECT_EQ(child->wait(), seen);
}

TEST(ProcessChild, ExitCheckLeavesTheLeaderUnreapedSoItsGroupCanStillBeKilled) {
  // The leader exits at once; its grandchild stays in the group.
  auto command = sh("sleep 30 & echo $!; exit 4");
  command.group = ProcessGroup::kNewGroup;
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  auto out = child->take_stdout();
  pid_t grandchild = std::stoi(read_line(out.get()));

  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::expected<bool, int> exited;
  // Only a plain false keeps the loop going. An error value compares unequal to false, so it ends
  // the loop and then fails the assertion below instead of using up the ten seconds.
  while ((exited = child->has_exited()) == false && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(exited, true);
  // Checked twice: the first check did not consume the exit.
  EXPECT_EQ(child->has_exited(), true);
  // Still a zombie, so its pid and group id stay ours.
  EXPECT_EQ(::kill(child->pid(), 0), 0);
  EXPECT_TRUE(child->kill_group());
  // The leader had already exited when the group was killed, so SIGKILL cannot change its status
  // and the 4 is still reported.
  EXPECT_EQ(child->wait().code(), 4);
  EXPECT_TRUE(process_ends(grandchild));
  EXPECT_EQ(child->has_exited(), true);
}

TEST(ProcessChild, ExitCheckOfARunningChildIsFalse) {
  auto child = spawn(sh("exec sleep 30"));
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->has_exited(), false);
  EXPECT_TRUE(child->kill());
  child->wait();
  // Reaping does not lose the answer: has_exited stays true afterwards, whereas a handle that
  // never had a child gives ECHILD.
  EXPECT_EQ(child->has_exited(), true);
  EXPECT_EQ(Child().has_exited(), std::unexpected(ECHILD));
}

TEST(ProcessChild, KillingTheGroupAlsoKillsAGrandchild) {
  auto command = sh("sleep 30 & echo $!; wait");
  command.group = ProcessGroup::kNewGroup;
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  // A new group takes its leader's pid as its id, and the grandchild inherits that group, which is
  // how one signal reaches both.
  EXPECT_EQ(child->group(), child->pid());
  auto out = child->take_stdout();
  pid_t grandchild = std::stoi(read_line(out.get()));
  ASSERT_GT(grandchild, 0);

  EXPECT_TRUE(child->kill_group());
  EXPECT_EQ(child->wait().signal(), SIGKILL);
  EXPECT_TRUE(process_ends(grandchild));
}

TEST(ProcessChild, NewSessionLeadsItsOwnSessionAndGroup) {
  // Fields 5 and 6 of stat are the process group and the session. For pid 812 the output is "812
  // 812\n812\n": the first newline is at 7 and the size is 12, so the substring below starts at 8
  // and takes 3 characters, leaving out the final newline.
  Command command("/bin/sh", {"-c", "cut -d' ' -f5,6 /proc/$$/stat; echo $$"});
  command.group = ProcessGroup::kNewSession;
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  auto newline = output->out.find('\n');
  std::string pid = output->out.substr(newline + 1, output->out.size() - newline - 2);
  EXPECT_EQ(output->out.substr(0, newline), pid + " " + pid);
}

TEST(ProcessChild, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid, grandchild;
  {
    auto command = sh("sleep 30 & echo $!; wait");
    command.group = ProcessGroup::kNewGroup;
    auto child = spawn(command);
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    // The taken descriptor is a temporary that closes at the end of this statement, after the line
    // has been read. Both pids are copied out because the handle is destroyed with this block.
    grandchild = std::stoi(read_line(child->take_stdout().get()));
  }
  // Reaped, not a zombie of ours: /proc forgets it.
  EXPECT_TRUE(process_ends(pid));
  // process_ends also accepts a zombie, so this stricter check is what proves that the destructor
  // reaped the child.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  EXPECT_TRUE(process_ends(grandchild));
}

TEST(ProcessChild, StreamsStdoutAndStderrToReaderThreads) {
  auto command = sh("for i in 1 2 3; do echo out$i; echo err$i >&2; done; read line; echo \"got $line\"");
  command.in = Stdio::pipe();
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  std::string out, err;
  // The descriptor is moved into the lambda, which then owns it; the lambda is mutable so that it
  // can be moved on into read_all.
  std::thread out_reader([&, fd = child->take_stdout()]() mutable { out = read_all(std::move(fd)); });
  std::thread err_reader([&, fd = child->take_stderr()]() mutable { err = read_all(std::move(fd)); });
  {
    // The scope closes the write end as soon as the line is sent. The shell's read waits for this
    // line, so wait would never return if it were not written first.
    UniqueFd in = child->take_stdin();
    ASSERT_TRUE(in.valid());
    ASSERT_EQ(::write(in.get(), "hello\n", 6), 6);
  }
  EXPECT_TRUE(child->wait().success());
  out_reader.join();
  err_reader.join();
  EXPECT_EQ(out, "out1\nout2\nout3\ngot hello\n");
  EXPECT_EQ(err, "err1\nerr2\nerr3\n");
  // A stream can be taken once; later calls return an invalid descriptor.
  EXPECT_FALSE(child->take_stdout().valid());
}

TEST(ProcessChild, SpawnWritesInputBytesInTheBackground) {
  // More than a pipe holds, so writing on the caller's thread would block
  // before the caller could start reading.
  std::string input(1024 * 1024, 'q');
  Command command("/bin/cat");
  command.in = Stdio::from_bytes(input);
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(read_all(child->take_stdout()), input);
  EXPECT_TRUE(child->wait().success());
}

TEST(ProcessChild, BorrowedDescriptorBecomesTheChildsStream) {
  test::TempHome temp;
  auto path = temp.path("out.txt");
  // Close-on-exec applies to this descriptor only. The child gets a duplicate as its stdout, and a
  // duplicate made for a standard stream does not carry the flag.
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(file.valid());
  auto command = sh("echo to-file; echo also >&2");
  command.out = Stdio::from_fd(file.get());
  // stderr follows stdout to the file, not to a capture pipe. Both share one file offset, so the
  // second line is added after the first instead of overwriting it.
  command.err = Stdio::to_stdout();
  auto output = run(command);
  ASSERT_TRUE(output.has_value());
  EXPECT_EQ(output->out, "");
  EXPECT_EQ(temp.read_file("out.txt"), "to-file\nalso\n");
}

TEST(ProcessChild, DetachedChildWaitsThenLeavesToTheSystem) {
  auto child = spawn(sh("exit 7"));
  ASSERT_TRUE(child.has_value());
  // Saved first, because after detach the handle no longer refers to a child.
  pid_t pid = child->pid();
  child->detach();
  EXPECT_FALSE(child->valid());
  EXPECT_TRUE(process_ends(pid));
  // The background reaper collected it: it is no child of ours any more.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // process_ends is satisfied by a zombie, so this loop goes on until the /proc entry itself
  // disappears, which happens only after reaping.
  while (std::filesystem::exists("/proc/" + std::to_string(pid)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ProcessChild, MovedHandleKeepsTheChild) {
  auto spawned = spawn(sh("exit 4"));
  ASSERT_TRUE(spawned.has_value());
  Child first = std::move(*spawned);
  Child second;
  second = std::move(first);
  // A moved-from handle owns nothing, so its destructor must not kill or reap the child that
  // second now holds.
  EXPECT_FALSE(first.valid());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(first.pid(), -1);
  EXPECT_EQ(second.wait().code(), 4);
}

TEST(ProcessChild, TerminalBecomesTheControllingTerminalOfANewSession) {
  // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal. The grantpt
  // and unlockpt calls must come before anything opens the other side.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master.valid());
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  char name[128];
  ASSERT_EQ(::ptsname_r(master.get(), name, sizeof name), 0);

  // Field 7 of stat is the controlling terminal's device number (0: none).
  auto command = sh("test -t 0 && test -t 1 && test -t 2 && echo tty; cut -d' ' -f7 /proc/$$/stat");
  command.in = command.out = command.err = Stdio::terminal(name);
  // Only a session leader without a controlling terminal can acquire one, so the new session is
  // required here.
  command.group = ProcessGroup::kNewSession;
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value()) << child.error().text;
  EXPECT_TRUE(child->wait().success());
  // The terminal's output stays readable on the master after the child has gone.
  std::string output;
  char buffer[256];
  pollfd entry{master.get(), POLLIN, 0};
  while (::poll(&entry, 1, 1000) > 0) {
    ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    // Once the child's side is closed and the buffer is empty, poll keeps reporting a hang-up
    // while read fails, so this break is what ends the loop.
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  struct stat device {};
  ASSERT_EQ(::stat(name, &device), 0);
  unsigned major_number = major(device.st_rdev), minor_number = minor(device.st_rdev);
  // The kernel packs the number as the low 8 bits of the minor, then the major from bit 8, then
  // the rest of the minor from bit 20. For major 136 and minor 3 that is 34816 + 3 = 34819; minor
  // 300 gives 1048576 + 34816 + 44 = 1083436.
  unsigned tty_nr = (minor_number & 0xff) | (major_number << 8) | ((minor_number & ~0xffu) << 12);
  // The terminal turns each newline the child writes into a carriage return and a newline.
  EXPECT_EQ(output, "tty\r\n" + std::to_string(tty_nr) + "\r\n");
}

// ---- reading lines ----

struct LineCase {
  std::string name;
  std::string input;
  // Counts the bytes before the newline: with a limit of 4, "abcd" is returned and "abcde" is
  // dropped.
  std::size_t max_line;
  std::vector<std::string> lines;
  // The number of lines dropped, not bytes; a dropped line leaves no empty entry in lines.
  std::size_t dropped = 0;
};

class LineReaderTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineReaderTest, SplitsWhatTheWriterSent) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // Written in small pieces from another thread, so lines straddle reads.
  std::thread writer([&, fd = std::move(write_end)] {
    const std::string& input = GetParam().input;
    // Three bytes at a time, so "one\ntwo\n" is sent as "one", "\ntw" and "o\n". The lambda owns
    // the write end, which closes when the thread finishes; that end of file is what lets the
    // reader's loop stop.
    for (std::size_t i = 0; i < input.size(); i += 3) {
      ASSERT_GT(::write(fd.get(), input.data() + i, std::min<std::size_t>(3, input.size() - i)), 0);
    }
  });
  LineReader reader(std::move(read_end), GetParam().max_line);
  std::vector<std::string> lines;
  while (auto line = reader.next()) lines.push_back(*line);
  writer.join();
  EXPECT_EQ(lines, GetParam().lines);
  EXPECT_EQ(reader.dropped(), GetParam().dropped);
  EXPECT_TRUE(reader.finished());
  // Asking again after the end keeps giving nothing, rather than repeating the last line or
  // blocking.
  EXPECT_EQ(reader.next(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineReaderTest,
    ::testing::Values(
        LineCase{"Plain", "one\ntwo\n", LineReader::kNoLimit, {"one", "two"}},
        LineCase{"LastLineUnterminated", "one\ntail", LineReader::kNoLimit, {"one", "tail"}},
        LineCase{"EmptyLinesKept", "\n\nx\n", LineReader::kNoLimit, {"", "", "x"}},
        LineCase{"CarriageReturnKept", "a\r\nb\n", LineReader::kNoLimit, {"a\r", "b"}},
        LineCase{"Nothing", "", LineReader::kNoLimit, {}},
        LineCase{"LongLineDroppedWholeAndReadingGoesOn", "abcdefghij\nxy\n", 4, {"xy"}, 1},
        LineCase{"OneByteOverTheLimit", "abcde\nabcd\n", 4, {"abcd"}, 1},
        LineCase{"LongLinesAmongShortOnes", "a\n0123456789012\nb\nxxxxxxxx\n\n", 4, {"a", "b", ""}, 2},
        LineCase{"LongLastLineWithoutNewline", "ab\nabcdefgh", 4, {"ab"}, 1},
        LineCase{"ExactlyTheLimit", "abcd\nefgh", 4, {"abcd", "efgh"}}),
    [](const auto& info) { return info.param.name; });

TEST(ReadToEnd, KeepsTheCapAndDrainsTheRest) {
  auto command = sh("head -c 200000 /dev/zero | tr '\\0' z; echo end >&2");
  auto child = spawn(command);
  ASSERT_TRUE(child.has_value());
  auto err = child->take_stderr();
  bool truncated = false;
  // Reading stdout to its end before touching stderr works here because stderr carries only
  // "end\n", which fits in its pipe. The 200000 bytes do not fit in a default pipe, so stopping at
  // the cap of 10 would leave the writer blocked.
  auto out = read_to_end(child->take_stdout().get(), 10, &truncated);
  EXPECT_EQ(out, "zzzzzzzzzz");
  EXPECT_TRUE(truncated);
  EXPECT_EQ(read_to_end(err.get()), "end\n");
  EXPECT_TRUE(child->wait().success());
}

// ---- detached start ----

TEST(ProcessDetached, RunsInItsOwnSessionWithNothingToReap) {
  test::TempHome temp;
  auto marker = temp.path("marker");
  // The text is written under another name and then renamed, so the polling below never finds a
  // half-written marker. Field 6 of stat is the session id, which equals the pid only for a
  // session leader.
  auto command = sh("echo \"$$ $(cut -d' ' -f6 /proc/$$/stat)\" > marker.tmp && mv marker.tmp marker");
  command.cwd = temp.root();
  auto started = spawn_detached(command);
  ASSERT_TRUE(started.has_value()) << started.error().text;

  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(marker) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::istringstream fields(temp.read_file("marker"));
  pid_t pid = 0, session = 0;
  fields >> pid >> session;
  EXPECT_EQ(pid, session);
  // Its parent was the short-lived intermediate, not us.
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD says that the pid is not a child of this process; a running or zombie child would have
  // made waitpid return 0 or its pid.
  EXPECT_EQ(errno, ECHILD);
}

TEST(ProcessDetached, ReportsWhatPreventedTheStart) {
  test::TempHome temp;
  Command command("/bin/true");
  // The folder change and the exec both fail in a process that is not a direct child, so the errno
  // has to travel back to the caller. The two halves of this test cover one failure each.
  command.cwd = temp.path("missing");
  auto started = spawn_detached(command);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().error, ENOENT);
  EXPECT_EQ(started.error().text, "No such file or directory");

  auto missing = spawn_detached(Command("/no/such/program"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().error, ENOENT);
}

}  // namespace
}  // namespace quillora::base
