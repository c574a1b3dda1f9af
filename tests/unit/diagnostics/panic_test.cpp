/*
 * Follows a crash from the stack to the log. The first half works in this process: stack text is
 * captured, parsed into frames and trimmed of the leading crash machinery. The second half needs a
 * process that dies, so testing_child::run forks, the child calls start and then fails in a
 * crash_site function, and the parent reads the log from the shared temporary HOME. The wait
 * status tells how the child ended, and the log must hold one session start followed by one panic.
 */
#include "diagnostics/panic.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "diagnostics/diagnostics.h"
#include "support/temp_home.h"
#include "unit/diagnostics/child.h"

namespace quillora::diagnostics::panic {
namespace {

namespace fs = std::filesystem;
using record::StackFrame;

// A frame with a name but no place, which is what the parser yields when no "at" line follows.
StackFrame fn(std::string name) { return StackFrame{"?", 0, 0, std::move(name)}; }

struct ParseCase {
  std::string name;
  std::string text;
  std::vector<StackFrame> expected;
};

class ParseStackTest : public testing::TestWithParam<ParseCase> {};
// A numbered line opens a frame and an "at" line fills in the place of the latest one, so a second
// "at" replaces the first and one before any frame is dropped.
TEST_P(ParseStackTest, ReadsNumberedFramesAndTheirPlaces) {
  EXPECT_EQ(parse_stack(GetParam().text), GetParam().expected);
}
// Places are split at their last two colons, so the drive colon in "C:\src\c.cpp:+12:+3" stays in
// the path, which is then cut to "c.cpp". A number that is no number or is too large becomes 0
// while the file name is kept. In "12:tight" the space after the colon is missing, so it is not a
// frame.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseStackTest,
    testing::Values(
        ParseCase{"FramesWithPlaces",
                  "   0: quillora::shell::run::h0123456789abcdef\n"
                  "             at /build/src/shell/lib.cpp:41:7\n"
                  "   1: main\n",
                  {StackFrame{"lib.cpp", 41, 7, "quillora::shell::run"}, fn("main")}},
        ParseCase{"CarriageReturnsDropped", "0: a\r\n   at x/b.cpp:1:2\r\n", {StackFrame{"b.cpp", 1, 2, "a"}}},
        ParseCase{"PathWithColonsAndPlusSigns", "7: f\n at C:\\src\\c.cpp:+12:+3\n", {StackFrame{"c.cpp", 12, 3, "f"}}},
        ParseCase{"UnparsableNumbersGiveZero", "1: f\n at /a/d.cpp:x:99999999999\n", {StackFrame{"d.cpp", 0, 0, "f"}}},
        ParseCase{"PlaceBeforeAnyFrameIgnored", "at /a/e.cpp:1:2\n3: g\n", {fn("g")}},
        ParseCase{"PlaceWithOneColonIgnored", "3: g\n at e.cpp:1\n", {fn("g")}},
        ParseCase{"PlaceReplacesAnEarlierOne", "3: g\n at a.cpp:1:1\n at b.cpp:2:2\n", {StackFrame{"b.cpp", 2, 2, "g"}}},
        ParseCase{"UncleanNamesAndPathsBecomeQuestionMarks", "0: f(int)\n at /home/me/notes.txt:3:4\n",
                  {StackFrame{"?", 3, 4, "?"}}},
        ParseCase{"OtherLinesIgnored", "stack backtrace:\nx1: nope\n: empty\n12:tight\n4: ok\n", {fn("ok")}},
        ParseCase{"Empty", "", {}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

std::vector<StackFrame> named(std::initializer_list<std::string> names) {
  std::vector<StackFrame> frames;
  for (const auto& n : names) frames.push_back(fn(n));
  return frames;
}

// Trimming stops at the first frame that is not machinery. "std::thread::_M_run" stays because it
// comes after open_path, although std::terminate at the top is removed.
TEST(TrimFrames, DropsTheLeadingMachineryOnly) {
  EXPECT_EQ(trim_frames(named({"quillora::diagnostics::panic::capture_stack_text", "__cxxabiv1::__terminate",
                               "std::terminate", "__cxa_throw", "quillora::open::open_path", "std::thread::_M_run",
                               "main"})),
            named({"quillora::open::open_path", "std::thread::_M_run", "main"}));
  EXPECT_EQ(trim_frames(named({"__pthread_kill_implementation", "raise", "abort", "app::render"})),
            named({"app::render"}));
  // A frame without a name counts as machinery at the top but is kept further down.
  EXPECT_EQ(trim_frames(named({"backtrace", "?", "x", "?"})), named({"x", "?"}));
}

TEST(TrimFrames, KeepsAtMost24AndAllOfAStackThatIsOnlyMachinery) {
  std::vector<std::string> machinery;
  for (int i = 0; i < 30; ++i) machinery.push_back(fmt::format("std::f{}", i));
  std::vector<StackFrame> only_machinery;
  for (const auto& n : machinery) only_machinery.push_back(fn(n));
  const auto kept = trim_frames(only_machinery);
  // Removing all 30 frames would leave an empty stack, so nothing is trimmed and just the limit
  // applies.
  ASSERT_EQ(kept.size(), kMaxFrames);
  EXPECT_EQ(kept.front().function, "std::f0");

  std::vector<StackFrame> own = named({"std::terminate", "__cxa_throw"});
  for (int i = 0; i < 40; ++i) own.push_back(fn(fmt::format("app::f{}", i)));
  const auto trimmed = trim_frames(own);
  ASSERT_EQ(trimmed.size(), kMaxFrames);
  EXPECT_EQ(trimmed.front().function, "app::f0");
  // The two machinery frames go before the limit is applied, so 24 of the program's own remain, f0
  // to f23. Cutting to 24 first would have ended at f21.
  EXPECT_EQ(trimmed.back().function, "app::f23");
}

TEST(CaptureStack, NamesTheCallersWithoutParameterLists) {
  const auto frames = parse_stack(capture_stack_text());
  ASSERT_FALSE(frames.empty());
  bool found_self = false;
  for (const auto& frame : frames) {
    // Compared for equality, not as a substring, so a name with its parameter list attached would
    // not match.
    if (frame.function == "quillora::diagnostics::panic::capture_stack_text") found_self = true;
  }
  EXPECT_TRUE(found_self) << capture_stack_text();
}

// A function the dynamic symbol table leaves out (internal linkage), and a
// lambda: the executable's own table names them.
[[gnu::noinline]] std::string stack_from_local_function() {
  std::string text = capture_stack_text();
  asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
  return text;
}

TEST(CaptureStack, NamesFunctionsOfInternalLinkageAndLambdas) {
  const std::string local = stack_from_local_function();
  std::string names;
  // Joins the parsed names, so the search sees what the parser kept and not merely the raw text.
  for (const auto& frame : parse_stack(local)) names += frame.function + "\n";
  EXPECT_NE(names.find("{anonymous}::stack_from_local_function"), std::string::npos) << local;

  const std::string in_lambda = [] {
    std::string text = capture_stack_text();
    asm volatile("" ::: "memory");
    return text;
  }();
  // A lambda has no name of its own to look for; the symbol contains that of the enclosing test,
  // which GoogleTest builds from the test's name.
  EXPECT_NE(in_lambda.find("NamesFunctionsOfInternalLinkageAndLambdas"), std::string::npos) << in_lambda;
}

// --- panics in a child process ----------------------------------------------

}  // namespace
}  // namespace quillora::diagnostics::panic

// Failing code outside the hook's namespace, with external linkage so the
// dynamic symbol table names it.
namespace quillora::crash_site {

// Kept out of line so that it has a frame of its own for the tests to find. The message is
// distinctive because a test searches the record for it.
[[gnu::noinline]] void throw_private() { throw std::runtime_error("private message that must never be logged"); }

// An exception leaving a noexcept function ends the process through
// terminate, with this frame still on the stack.
[[gnu::noinline]] void fail_in_own_code() noexcept { throw_private(); }

// An address in the never-mapped first page: a real memory fault, which
// the undefined-behaviour checks (they look for null) let through.
volatile std::uintptr_t unmapped_address = 16;

// The address is read from a volatile variable at run time, so the compiler cannot work out the
// target and has to keep the write.
[[gnu::noinline]] void crash_in_own_code() { *reinterpret_cast<volatile int*>(unmapped_address) = 1; }

// How the web engine stops on a failed check: a breakpoint trap, and the
// compiler's trap instruction.
[[gnu::noinline]] void trap_in_own_code() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor reports this instruction as SIGTRAP, the same signal that the other branch
  // raises by hand.
  __asm__ volatile("int3");
#else
  ::raise(SIGTRAP);
#endif
}
// On x86 this compiles to an undefined instruction, which arrives as SIGILL.
[[gnu::noinline]] void illegal_in_own_code() { __builtin_trap(); }

}  // namespace quillora::crash_site

namespace quillora::diagnostics::panic {
namespace {

using crash_site::crash_in_own_code;
using crash_site::fail_in_own_code;

class PanicRecordTest : public testing::Test {
 protected:
  // Built in the parent and captured by the child. HOME leads the log into the temporary folder,
  // and the missing version file keeps the result independent of the machine.
  StartOptions options() const {
    StartOptions o;
    o.environment = base::Environment().with("HOME", home_.home().string());
    o.os_version_source = home_.path("no-such-file");
    return o;
  }
  // Called after the child has ended, so the file no longer changes. Text after the last line feed
  // is ignored.
  std::vector<base::json> records() const {
    std::vector<base::json> out;
    const fs::path file = home_.home() / "Library/Logs/Quillora/diagnostics.jsonl";
    if (!fs::exists(file)) return out;
    const std::string text = home_.read_file(file);
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
      out.push_back(base::json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
  // The one panic record after the session start.
  base::json panic_record() const {
    // The exact count matters: a failure that was recorded twice, such as once at terminate and
    // again at the abort that follows, would give three records.
    const auto all = records();
    EXPECT_EQ(all.size(), 2U);
    // An EXPECT does not stop the function, and ASSERT is not possible in one that returns a
    // value, so this return protects the indexing below.
    if (all.size() != 2) return {};
    EXPECT_EQ(all[0]["type"], "session-start");
    EXPECT_EQ(all[1]["type"], "panic");
    EXPECT_EQ(all[1]["build"], all[0]["build"]);
    EXPECT_EQ(all[1]["location"]["function"], "?");
    EXPECT_LE(all[1]["backtrace"].size(), kMaxFrames);
    return all[1];
  }

  test::TempHome home_;
};

// Searches for part of a name because some records hold mangled ones: "crash_in_own_code" is also
// found inside "_ZN8quillora10crash_site17crash_in_own_codeEv".
bool mentions(const base::json& frames, std::string_view function) {
  for (const auto& frame : frames) {
    if (frame["function"].get<std::string>().find(function) != std::string::npos) return true;
  }
  return false;
}

TEST_F(PanicRecordTest, AnUncaughtExceptionOnTheMainThreadLeavesAPanicRecord) {
  const StartOptions o = options();
  // start runs in the child, so the hooks are not installed in the test runner. The return is
  // reached only if the failure did not end the process, and then shows up as exit code 0.
  const int status = testing_child::run([&]() -> int {
    start(o);
    fail_in_own_code();
    return 0;
  });
  // After the record is written the process still ends as an uncaught exception normally does,
  // through abort.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
  const auto record = panic_record();
  EXPECT_EQ(record["mainThread"], true);
  ASSERT_FALSE(record["backtrace"].empty());
  // The thrower is the first frame: the machinery above it has been trimmed, and the stack was
  // recorded before it could be unwound.
  EXPECT_EQ(record["backtrace"][0]["function"], "quillora::crash_site::throw_private") << record.dump();
  // The stack goes on down through the callers. Which frames in between
  // carry a name depends on the optimiser (an optimised build leaves the
  // caller of the throw unnamed); the test runner, prebuilt and the same in
  // every build type, is named in all of them.
  EXPECT_TRUE(mentions(record["backtrace"], "testing::Test::Run")) << record.dump();
  EXPECT_EQ(record.dump().find("private message"), std::string::npos);
}

TEST_F(PanicRecordTest, APanicOnTheWatchdogThreadIsNotTheMainThread) {
  const StartOptions o = options();
  const int status = testing_child::run([&]() -> int {
    start(o);
    // The join keeps the main thread from returning 0 before the new thread has failed.
    std::thread([] {
      ::pthread_setname_np(::pthread_self(), "vexa-watchdog");
      fail_in_own_code();
    }).join();
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(panic_record()["mainThread"], false);
}

TEST_F(PanicRecordTest, AFatalSignalLeavesOneRecordAndStillEndsTheProcess) {
  const StartOptions o = options();
  const int status = testing_child::run([&]() -> int {
    start(o);
    crash_in_own_code();
    return 0;
  });
  // Accepts a signal or an error code and rules out just a plain exit with 0, which would mean
  // that the fault had been swallowed.
  EXPECT_FALSE(testing_child::exited_with(status, 0)) << status;
  const auto record = panic_record();
  EXPECT_EQ(record["mainThread"], true);
  ASSERT_FALSE(record["backtrace"].empty());
  // The place of the fault is not recorded, so the location is all placeholders and the backtrace
  // alone tells where it happened.
  EXPECT_EQ(record["location"], base::json::parse(R"({"file":"?","line":0,"column":0,"function":"?"})"));
  // Names are not demangled inside a signal handler.
  EXPECT_TRUE(mentions(record["backtrace"], "crash_in_own_code")) << record.dump();
}

TEST_F(PanicRecordTest, TheEnginesTrapsLeaveARecord) {
  struct Case {
    void (*fail)();
    int signal;
    std::string_view function;
  };
  for (const Case& c : {Case{crash_site::trap_in_own_code, SIGTRAP, "trap_in_own_code"},
                        Case{crash_site::illegal_in_own_code, SIGILL, "illegal_in_own_code"}}) {
    // The cases share one HOME and panic_record wants exactly two records, so the log of the
    // previous case has to go first.
    fs::remove(home_.home() / "Library/Logs/Quillora/diagnostics.jsonl");
    const StartOptions o = options();
    const int status = testing_child::run([&]() -> int {
      start(o);
      c.fail();
      return 0;
    });
    // The process must end by the original signal, so the hook may not replace it with an abort or
    // an exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.function << " " << status;
    const auto record = panic_record();
    EXPECT_EQ(record["mainThread"], true) << c.function;
    EXPECT_TRUE(mentions(record["backtrace"], c.function)) << record.dump();
  }
}

// Handlers installed before ours still run after the record is written.
TEST_F(PanicRecordTest, ThePreviousHandlersStillRun) {
  const StartOptions o = options();
  // The earlier handler has to be in place before start, which is when the hook can find it and
  // keep it for later.
  const int by_signal = testing_child::run([&]() -> int {
    struct sigaction earlier {};
    // Leaves at once with a code that run does not use itself. Exit code 42 thus proves that this
    // handler ran, and since nothing can run after it, the record found below was written before.
    earlier.sa_handler = [](int) { ::_exit(42); };
    ::sigemptyset(&earlier.sa_mask);
    ::sigaction(SIGSEGV, &earlier, nullptr);
    start(o);
    crash_in_own_code();
    return 0;
  });
  EXPECT_TRUE(testing_child::exited_with(by_signal, 42)) << by_signal;
  EXPECT_EQ(panic_record()["type"], "panic");

  fs::remove(home_.home() / "Library/Logs/Quillora/diagnostics.jsonl");
  const int by_terminate = testing_child::run([&]() -> int {
    // The same proof for the terminate handler, with 43 so that the two cannot be confused.
    std::set_terminate([] { ::_exit(43); });
    start(o);
    fail_in_own_code();
    return 0;
  });
  EXPECT_TRUE(testing_child::exited_with(by_terminate, 43)) << by_terminate;
  EXPECT_EQ(panic_record()["type"], "panic");
}

}  // namespace
}  // namespace quillora::diagnostics::panic
