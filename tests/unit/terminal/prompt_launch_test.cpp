#include "terminal/prompt_launch.h"

#include <sys/stat.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "terminal/process.h"
#include "unit/terminal/session_fixture.h"

// Agent launches on real shells (bash, zsh, dash) and stand-ins: typed only
// at a fresh prompt the shell itself marked, answered within the launch's
// bound, and never typed after the answer.
namespace quillora::terminal {
namespace {

using namespace std::chrono_literals;
using test::installed;
using test::launch_in;
using test::row_name;
using test::shell_name;
using test::ShellHome;
using test::standin;
using test::start;
using test::start_ready;
using test::typed;
using test::wait_until_reading;

// Once a line typed now has run, so has whatever a launch typed before
// it: no agent tool may have started.
void expect_nothing_launched(test::Running& running) {
  ASSERT_TRUE(running.session->request(typed("echo $((6*8))-after\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("48-after")) << running.page.link->output();
  EXPECT_EQ(running.page.link->output().find("claude-in:"), std::string::npos) << running.page.link->output();
}

// The worker must never type a launch its waiter has already answered
// "busy": the user would see an agent start long after being told no.
TEST(PtySession, ALaunchAnsweredBusyIsNeverTypedLater) {
  ShellHome shell;
  // The shell reads nothing until the launch has been answered, then
  // reads up to a last write queued behind the launch: a wrongly typed
  // line would come before it.
  const std::string block(kMaxInputBytes, 'x');
  const std::string last = "LAST-WRITE";
  const auto go = shell.home.path("go");
  auto running = start(standin(shell, "deaf", {{"STANDIN_GO", go.string()},
                                               {"STANDIN_BYTES", std::to_string(2 * block.size() + last.size())}}),
                       shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(running.page.link->wait_for_text("22-ready"));
  ASSERT_TRUE(session.request(typed(block)));
  ASSERT_TRUE(session.request(typed(block)));
  auto reply = session.launch("LAUNCHED-LINE\r");
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)->wait(100ms).error(), "busy");
  ASSERT_TRUE(session.request(typed(last)));
  shell.home.write_file("go", "");
  ASSERT_TRUE(running.page.link->wait_for_exit());
  std::string seen = shell.home.read_file("record");
  EXPECT_EQ(seen, block + block + last);
}

TEST(PtySession, ALaunchWaitsForTheShellsPromptAndRunsInTheFolder) {
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("it's here");
  auto running = start(shell.context(), folder);
  auto& session = *running.session;
  pid_t leader = session.pid();
  auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
  ASSERT_TRUE(line.has_value());

  // A job in the foreground until the test ends it.
  ASSERT_TRUE(session.request(typed("sleep 300; echo $((5*5))-slept\r")));
  auto sleeper = [&]() -> std::optional<pid_t> {
    for (pid_t pid : test::live_session_processes(leader)) {
      std::ifstream comm(fmt::format("/proc/{}/comm", pid));
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return pid;
    }
    return std::nullopt;
  };
  auto sleeping = [&] { return sleeper().has_value(); };
  ASSERT_TRUE(test::eventually(sleeping));
  auto refused = session.launch(*line);
  ASSERT_TRUE(refused.has_value());
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ((*refused)->wait(120s).error(), "busy");
  // The worker said so; the time-out would have taken twice as long.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 60s);
  if (auto pid = sleeper()) ::kill(*pid, SIGTERM);

  ASSERT_TRUE(running.page.link->wait_for_text("25-slept"));
  ASSERT_TRUE(test::eventually([&] { return !sleeping(); }));
  ASSERT_TRUE(test::eventually([&] { return test::shell_in_foreground(session.pid()); }))
      << "bash never took its terminal back after the job";
  auto accepted = session.launch(*line);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)->wait(2s).has_value());
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string()));
  EXPECT_EQ(running.page.link->output().find("claude-in:", 0) ,
            running.page.link->output().rfind("claude-in:"));  // typed once
}

// Text the user left at the prompt, with the cursor in its middle, must
// not become part of the launch line.
TEST(PtySession, ALaunchClearsWhatIsLeftTypedAtThePrompt) {
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck folder");
  auto running = start(shell.context(), folder);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo $((6*7))-ready\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("42-ready"));
  // Two Ctrl+B: the cursor stands inside the left-over text.
  ASSERT_TRUE(session.request(typed("echo left-over-text \x02\x02")));
  ASSERT_TRUE(running.page.link->wait_for_text("left-over-text"));
  ASSERT_TRUE(wait_until_reading(session));
  auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
  ASSERT_TRUE(line.has_value());
  auto accepted = session.launch(*line);
  ASSERT_TRUE(accepted.has_value());
  EXPECT_TRUE((*accepted)->wait(30s).has_value());
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string()))
      << running.page.link->output();
  ASSERT_TRUE(session.request(typed("echo $((6*8))-done\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("48-done"));
  const std::string output = running.page.link->output();
  EXPECT_EQ(output.find("left-over-text cd"), std::string::npos) << output;
  EXPECT_EQ(output.find("claude-in:" + shell.home.home().string() + "\r"), std::string::npos) << output;
}

// A line the user left pending (a trailing backslash, an open quote) must
// not take the launch line as its continuation: the tool starts in the
// deck's folder, and no part of the folder's name runs.
class ALaunchEndsALineLeftPending : public testing::TestWithParam<std::string> {};

TEST_P(ALaunchEndsALineLeftPending, InTheShell) {
  const std::string program = GetParam();
  if (!installed(program)) GTEST_SKIP() << program << " is not installed here";
  for (std::string_view pending : {"echo \\\r", "echo 'open\r", "echo \"open\r"}) {
    SCOPED_TRACE(std::string(pending));
    ShellHome shell;
    shell.add_tool("claude");
    auto folder = shell.home.make_dir("d;touch pwned;'x");
    // Elsewhere: a launch that joined the pending line would start the
    // tool where the shell is.
    auto running = start(shell.context(program), shell.home.home());
    auto& session = *running.session;
    // A continuation prompt of its own, which the echo of this line
    // does not show: the test sees when the shell waits for more.
    ASSERT_TRUE(session.request(typed("PS2=MO''RE:; echo $((6*7))-ready\r")));
    ASSERT_TRUE(running.page.link->wait_for_text("42-ready"));
    ASSERT_TRUE(session.request(typed(pending)));
    ASSERT_TRUE(running.page.link->wait_for_text("MORE:")) << running.page.link->output();
    ASSERT_TRUE(wait_until_reading(session));
    auto line = agents::launch_line(folder.string(), agents::AgentCli::kClaude);
    ASSERT_TRUE(line.has_value());
    auto accepted = session.launch(*line);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_TRUE((*accepted)->wait(30s).has_value());
    EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
        << running.page.link->output();
    for (const auto& entry : std::filesystem::recursive_directory_iterator(shell.home.root())) {
      EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PtySession, ALaunchEndsALineLeftPending,
                         testing::Values("/bin/bash", "/bin/sh", "/usr/bin/zsh"), shell_name);

// A shell that ignores the interrupt, or blocks it, would keep a line left
// pending and take the launch line as its continuation: the tool would
// start where the shell is. So would one whose own handler keeps the line
// (zsh decides in a handler of its own, which the signal masks do not
// show): it shows no fresh prompt, whatever the handler or a job in the
// background prints meanwhile. The launch is refused with a sentence and
// nothing is typed.
struct KeptLine {
  std::string name;
  std::string program;
  std::string setup;
  const char* refusal;
};

class ALaunchIsRefusedWhereTheInterruptMayKeepTheLine : public testing::TestWithParam<KeptLine> {};

TEST_P(ALaunchIsRefusedWhereTheInterruptMayKeepTheLine, AndTypesNothing) {
  const KeptLine& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  auto running = start_ready(shell, c.program, c.setup + "PS2=MO''RE:; ");
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed("echo \\\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("MORE:")) << running.page.link->output();
  ASSERT_TRUE(wait_until_reading(session));
  EXPECT_EQ(launch_in(session, folder)->wait(30s), std::unexpected(std::string(c.refusal)));
  // The pending line still waits for its end: nothing joined it.
  ASSERT_TRUE(session.request(typed("pending-$((2+3))\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("pending-5")) << running.page.link->output();
  EXPECT_EQ(running.page.link->output().find("claude-in:"), std::string::npos) << running.page.link->output();
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchIsRefusedWhereTheInterruptMayKeepTheLine,
    testing::Values(KeptLine{"bash_trap_ignore", "/bin/bash", "trap '' INT; ", kLaunchIgnoresInterrupt},
                    KeptLine{"blocked", std::string(QUILLORA_STANDINS_DIR) + "/shell-blocking-interrupt", "",
                             kLaunchIgnoresInterrupt},
                    KeptLine{"zsh_trap_ignore", "/usr/bin/zsh", "trap '' INT; ", kLaunchKeptTheLine},
                    KeptLine{"zsh_TRAPINT", "/usr/bin/zsh", "TRAPINT() { return 0 }; ", kLaunchKeptTheLine},
                    KeptLine{"zsh_TRAPINT_printing", "/usr/bin/zsh", "TRAPINT() { print -- trapped; return 0 }; ",
                             kLaunchKeptTheLine},
                    // The interrupt makes a job in the background print,
                    // before the shell reads again.
                    KeptLine{"zsh_TRAPINT_waking_a_printing_job", "/usr/bin/zsh",
                             "mkfifo printed; "
                             "{ trap 'print -- tick; print >printed' USR1; while :; do sleep 1000 & wait $!; done } &! "
                             "job=$!; TRAPINT() { kill -USR1 $job; read <printed; return 0 }; ",
                             kLaunchKeptTheLine}),
    row_name<KeptLine>);

// Text typed at the prompt without Enter must never become the start of
// the launch line (`rm -rf ` would take the deck's folder as its argument).
// In line mode (dash; bash without line editing) the terminal itself holds
// that text, which no interrupt sent to the shell throws away, and erases
// it only with its own kill character, which the user may have changed: a
// Ctrl+U would be typed as text. Without a kill character the launch is
// refused with a sentence.
struct TypedAhead {
  std::string name;
  std::string program;
  std::string setup;
  std::optional<std::string> refusal;
};

class ALaunchNeverTypesBehindTextLeftAtThePrompt : public testing::TestWithParam<TypedAhead> {};

TEST_P(ALaunchNeverTypesBehindTextLeftAtThePrompt, WhateverTheKillCharacter) {
  const TypedAhead& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  // The test's text before the shell's own prompt, which ends with the mark
  // the session's hooks gave it.
  auto running = start_ready(shell, c.program, c.setup + "PS1=\"P> $PS1\"; ");
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  // Typed at the prompt, not ahead of it.
  ASSERT_TRUE(running.page.link->wait_for_output([](const std::string& output) {
    return output.find("P> ", output.find("42-ready")) != std::string::npos;
  })) << running.page.link->output();
  // Joined to the launch line it would run, with the line's words as
  // further names of files to make.
  ASSERT_TRUE(session.request(typed("touch typed-ran ")));
  ASSERT_TRUE(running.page.link->wait_for_text("touch typed-ran")) << running.page.link->output();
  ASSERT_TRUE(wait_until_reading(session));
  const auto answer = launch_in(session, folder)->wait(30s);
  if (c.refusal) {
    EXPECT_EQ(answer, std::unexpected(*c.refusal));
  } else {
    EXPECT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
        << running.page.link->output();
  }
  // Whatever the launch typed has run once this has. After a refusal
  // Ctrl+C ends what is left at the prompt, and throws away what is typed
  // before the shell has taken it: the next line waits for the new prompt.
  if (c.refusal) {
    const std::size_t before = running.page.link->output().size();
    ASSERT_TRUE(session.request(typed("\x03")));
    ASSERT_TRUE(running.page.link->wait_for_output([&](const std::string& output) {
      const auto interrupted = output.find("^C", before);
      return interrupted != std::string::npos && output.find("P> ", interrupted) != std::string::npos;
    })) << running.page.link->output();
  }
  ASSERT_TRUE(session.request(typed("echo $((6*8))-done\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("48-done")) << running.page.link->output();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(shell.home.root())) {
    EXPECT_NE(entry.path().filename(), "typed-ran") << entry.path();
  }
  EXPECT_EQ(running.page.link->output().find("claude-in:" + shell.home.home().string() + "\r"), std::string::npos);
  if (c.refusal) {
    EXPECT_EQ(running.page.link->output().find("claude-in:"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchNeverTypesBehindTextLeftAtThePrompt,
    testing::Values(TypedAhead{"dash_kill_ctrl_x", "/bin/dash", "stty kill ^X; ", std::nullopt},
                    TypedAhead{"bash_line_mode_kill_ctrl_x", "/bin/bash", "set +o emacs; stty kill ^X; ", std::nullopt},
                    TypedAhead{"bash_editor_kill_ctrl_x", "/bin/bash", "stty kill ^X; ", std::nullopt},
                    TypedAhead{"dash_kill_undefined", "/bin/dash", "stty kill undef; ", kLaunchNoKillCharacter}),
    row_name<TypedAhead>);

// The prompt's own work is waited for within the bound: a prompt that runs
// a program before it shows (a prompt command or hook, as prompt themes
// add theirs) holds the foreground while the launch waits, and the line is
// typed once the prompt reads. The program runs after the mark the
// session's hook prints as the prompt begins, as a prompt command or hook
// added to the shell's own does. (One that runs before that mark, a prompt
// command set outright or zsh's `precmd` function, cannot be told from a
// program of the user's: the launch is "busy" while it runs.) The prompt's
// program here is a short one that ends once the launch is under way, so
// that the launch surely comes while it runs.
struct SlowPrompt {
  std::string name;
  std::string program;
  // Typed once the shell runs: a prompt job that reads one byte from the
  // fifo ~/gate.
  std::string setup;
};

class ALaunchWaitsForASlowPrompt : public testing::TestWithParam<SlowPrompt> {};

TEST_P(ALaunchWaitsForASlowPrompt, WithinTheBound) {
  const SlowPrompt& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  const auto gate = shell.home.home() / "gate";
  ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
  // The bound is the product's answer time; here only a hang may reach it,
  // so that a loaded machine slow to run the prompt's job decides nothing.
  SessionTimings timings;
  timings.launch_bound = test::kPatience;
  auto running = start_ready(shell, c.program, c.setup, timings);
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  ASSERT_TRUE(test::eventually([&] { return process::foreground_program(session.pid()) == "head"; }))
      << running.page.link->output();
  const auto reply = launch_in(session, folder);
  std::atomic<bool> answered = false;
  reply->on_settled([&](const LaunchReply::Result&) { answered = true; });
  ASSERT_TRUE(test::eventually([&] { return reply->under_way() || answered; }));
  std::ofstream(gate) << 'x';
  const auto answer = reply->wait(test::kPatience);
  EXPECT_TRUE(answer.has_value()) << answer.error();
  EXPECT_TRUE(running.page.link->wait_for_text("claude-in:" + folder.string() + "\r"))
      << running.page.link->output();
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchWaitsForASlowPrompt,
    testing::Values(SlowPrompt{"bash_prompt_command_job", "/bin/bash",
                               "PROMPT_COMMAND+='; head -c1 ~/gate >/dev/null'; "},
                    SlowPrompt{"zsh_precmd_job", "/usr/bin/zsh",
                               "gate() { head -c1 ~/gate >/dev/null }; precmd_functions+=(gate); "}),
    row_name<SlowPrompt>);

// A launch while a program of the user's runs is "busy" at once and never
// typed once the program ends, however soon that is: the user would see an
// agent start after being told no, or typed into a program that takes it
// as its input. A program shorter than the launch's bound as well as one
// that outlasts it, in each shell; in one that marks nothing at all, the
// line entered tells; a program a key starts runs while the line editor
// reads, with no line entered.
struct UsersProgram {
  std::string name;
  std::string program;
  // Typed once the shell runs.
  std::string setup;
  // Typed to start `sleep`, which prints 54-slept once it ends.
  std::string start;
  // Added to ~/.profile.
  std::string profile;
};

class ALaunchDuringTheUsersProgramIsBusy : public testing::TestWithParam<UsersProgram> {};

TEST_P(ALaunchDuringTheUsersProgramIsBusy, AndNeverTypedOnceItEnds) {
  const UsersProgram& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  if (!c.profile.empty()) shell.add_to_startup_file(".profile", c.profile);
  auto running = start_ready(shell, c.program, c.setup);
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed(c.start)));
  ASSERT_TRUE(test::eventually([&] { return process::foreground_program(session.pid()) == "sleep"; }));
  const auto answer = launch_in(session, folder)->wait(test::kPatience);
  EXPECT_EQ(answer, std::unexpected(std::string(kBusy))) << (answer ? "typed" : answer.error());
  ASSERT_TRUE(running.page.link->wait_for_text("54-slept")) << running.page.link->output();
  expect_nothing_launched(running);
}

const std::string kSleepOneSecond = "sleep 1; echo $((6*9))-slept\r";

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchDuringTheUsersProgramIsBusy,
    testing::Values(UsersProgram{"bash_shorter_than_the_bound", "/bin/bash", "", kSleepOneSecond, ""},
                    UsersProgram{"zsh_shorter_than_the_bound", "/usr/bin/zsh", "", kSleepOneSecond, ""},
                    UsersProgram{"sh_shorter_than_the_bound", "/bin/sh", "", kSleepOneSecond, ""},
                    // The profile names an ENV file of its own in place of the hooks'.
                    UsersProgram{"sh_unmarked_shorter_than_the_bound", "/bin/sh", "", kSleepOneSecond,
                                 "ENV=$HOME/.shrc; export ENV\n"},
                    UsersProgram{"bash_key_bound_program", "/bin/bash",
                                 "bind -x '\"\\C-t\": sleep 1; echo $((6*9))-slept'; ", "\x14", ""},
                    UsersProgram{"bash_outlasting_the_bound", "/bin/bash", "", "sleep 4; echo $((6*9))-slept\r", ""}),
    row_name<UsersProgram>);

// A shell whose start-up files replace the hooks the session gives it
// marks no prompt: what it prints cannot tell its prompt from a trap's or
// a job's output, so the launch is refused with a sentence and nothing is
// typed. So too once a command line replaces them (the shell waits for
// input after a command began, as a `read` of the user's does).
struct UnmarkedPrompt {
  std::string name;
  std::string program;
  // A start-up file below HOME and what is added to it.
  std::string file;
  std::string added;
  std::string setup;
};

class ALaunchIsRefusedWhereThePromptIsUnmarked : public testing::TestWithParam<UnmarkedPrompt> {};

TEST_P(ALaunchIsRefusedWhereThePromptIsUnmarked, AndTypesNothing) {
  const UnmarkedPrompt& c = GetParam();
  if (!installed(c.program)) GTEST_SKIP() << c.program << " is not installed here";
  ShellHome shell;
  shell.add_tool("claude");
  auto folder = shell.home.make_dir("deck");
  if (!c.file.empty()) shell.add_to_startup_file(c.file, c.added);
  auto running = start(shell.context(c.program), shell.home.home());
  ASSERT_TRUE(running.session);
  auto& session = *running.session;
  ASSERT_TRUE(session.request(typed(c.setup + "echo $((6*7))-ready\r")));
  ASSERT_TRUE(running.page.link->wait_for_text("42-ready")) << running.page.link->output();
  ASSERT_TRUE(wait_until_reading(session));
  EXPECT_EQ(launch_in(session, folder)->wait(test::kPatience), std::unexpected(std::string(kLaunchUnknownPrompt)));
  expect_nothing_launched(running);
}

INSTANTIATE_TEST_SUITE_P(
    PtySession, ALaunchIsRefusedWhereThePromptIsUnmarked,
    testing::Values(
        UnmarkedPrompt{"sh_profile_names_its_own_env_file", "/bin/sh", ".profile",
                       "ENV=$HOME/.shrc; export ENV\n", ""},
        UnmarkedPrompt{"zsh_rc_empties_the_precmd_hooks", "/usr/bin/zsh", ".zshrc", "precmd_functions=()\n", ""},
        UnmarkedPrompt{"bash_without_editor_or_prompt_command", "/bin/bash", "", "",
                       "set +o emacs; PROMPT_COMMAND=; "}),
    row_name<UnmarkedPrompt>);

// A shell in the foreground that never waits at a prompt for what is
// typed (a script busy with its own work) gets no interrupt and no line:
// the launch is refused once the wait is over, and the shell runs on.
TEST(PtySession, ALaunchThatNeverFindsThePromptIsRefused) {
  ShellHome shell;
  auto running = start(standin(shell, "hangup"), shell.home.home());
  auto& session = *running.session;
  ASSERT_TRUE(running.page.link->wait_for_text("21-ready"));
  auto refused = session.launch("LAUNCHED-LINE\r");
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ((*refused)->wait(30s).error(), kLaunchNoPrompt);
  EXPECT_FALSE(session.finished());
  EXPECT_TRUE(session.request(typed("x")).has_value());
  EXPECT_FALSE(running.page.link->exit_code().has_value()) << "the interrupt ended the shell";
}


}  // namespace
}  // namespace quillora::terminal
