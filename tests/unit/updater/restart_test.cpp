/*
 * Checks the restart into an installed update on two levels. The RestartIntoUpdate tests call
 * restart_into_update() with a scripted updater and host, and look at the relaunches, the
 * shutdowns and the quitting flag. The RelaunchOnSh tests run the command from relaunch_command()
 * on a real shell, with a bundle whose executable records its arguments. The link between the two
 * is that the old process must be gone before the new one starts, so the script polls the old pid
 * first and launches after that.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/text.h"
#include "support/eventually.h"
#include "support/temp_home.h"
#include "updater/restart.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;

// An updater with a scripted restart target.
class TargetOnly final : public app::UpdaterBackend {
 public:
  explicit TargetOnly(std::expected<fs::path, std::string> target) : target_(std::move(target)) {}
  std::string_view name() const override { return "local-checkout"; }
  app::DesktopUpdateStatus check() override { return {}; }
  // Only restart_target() matters to these tests; the other overrides just satisfy the interface.
  std::expected<app::DesktopUpdateStatus, std::string> install() override { return std::unexpected("unused"); }
  std::expected<fs::path, std::string> restart_target() override { return target_; }

 private:
  std::expected<fs::path, std::string> target_;
};

// Records what the restart asks of its host. The relaunch list is a plain vector without a lock,
// so it relies on the quitting flag to let a single thread through.
class FakeHost final : public RestartHost {
 public:
  std::atomic<bool>& quitting() override { return quitting_; }
  std::vector<fs::path> open_documents() override { return documents; }
  std::expected<void, std::string> schedule_relaunch(const fs::path& bundle, const std::vector<fs::path>& docs) override {
    // Recorded before the refusal, so a refused attempt shows up in the list too.
    relaunches.emplace_back(bundle, docs);
    if (refuse) return std::unexpected(std::string("No such file or directory"));
    return {};
  }
  void shut_down() override { ++shutdowns; }

  std::atomic<bool> quitting_{false};
  std::vector<fs::path> documents{"/decks/one.vexa", "/decks/my talk.vexa"};
  std::vector<std::pair<fs::path, std::vector<fs::path>>> relaunches;
  bool refuse = false;
  int shutdowns = 0;
};

// A second call during quitting still reports success, but adds neither a relaunch nor a shutdown.
TEST(RestartIntoUpdate, RelaunchesOnceThenShutsDown) {
  TargetOnly updater(fs::path("/apps/Quillora.app"));
  FakeHost host;
  ASSERT_TRUE(restart_into_update(updater, host).has_value());
  EXPECT_TRUE(host.quitting_.load());
  ASSERT_EQ(host.relaunches.size(), 1u);
  EXPECT_EQ(host.relaunches[0].first, fs::path("/apps/Quillora.app"));
  EXPECT_EQ(host.relaunches[0].second, host.documents);
  EXPECT_EQ(host.shutdowns, 1);
  // Already quitting: nothing more.
  ASSERT_TRUE(restart_into_update(updater, host).has_value());
  EXPECT_EQ(host.relaunches.size(), 1u);
  EXPECT_EQ(host.shutdowns, 1);
}

// An error from the updater is passed on word for word, while one from scheduling gets a prefix.
// In both cases the quitting flag ends up false and nothing is shut down.
TEST(RestartIntoUpdate, FailuresLeaveTheApplicationRunning) {
  FakeHost host;
  TargetOnly none(std::unexpected(std::string("No installed update is ready to restart.")));
  EXPECT_EQ(restart_into_update(none, host), std::unexpected(std::string("No installed update is ready to restart.")));
  TargetOnly stale(std::unexpected(std::string("The built application does not contain the expected revision c2.")));
  EXPECT_EQ(restart_into_update(stale, host),
            std::unexpected(std::string("The built application does not contain the expected revision c2.")));
  EXPECT_FALSE(host.quitting_.load());

  TargetOnly ready(fs::path("/apps/Quillora.app"));
  host.refuse = true;
  EXPECT_EQ(restart_into_update(ready, host),
            std::unexpected(std::string("Could not schedule application restart: No such file or directory")));
  EXPECT_FALSE(host.quitting_.load()) << "a later restart can try again";
  EXPECT_EQ(host.shutdowns, 0);
}

// Both threads race for the quitting flag. A new host each round resets it, and fifty rounds give
// the race more chances to show.
TEST(RestartIntoUpdate, TwoRestartsAtOnceRelaunchOnce) {
  TargetOnly updater(fs::path("/apps/Quillora.app"));
  for (int round = 0; round < 50; ++round) {
    FakeHost host;
    std::thread other([&] { (void)restart_into_update(updater, host); });
    (void)restart_into_update(updater, host);
    // The join comes before the list is read, so the check itself does not race with the other
    // thread.
    other.join();
    EXPECT_EQ(host.relaunches.size(), 1u);
  }
}

// The script gets the pid, the bundle and then the documents. The first shift drops the pid, the
// second the bundle, so "$@" holds the documents alone. At most 300 pauses of 0.2 s make about 60
// s of waiting before it gives up.
TEST(RelaunchScript, KeepsItsShapeWithTheSleepAndTheBundlesExecutable) {
  base::ToolPaths tools;
  // The space in the path shows that the script quotes the sleep program.
  tools.sleep = "/opt/my tools/sleep";
  EXPECT_EQ(relaunch_script(tools),
            "attempt=0\n"
            "while kill -0 \"$1\" 2>/dev/null; do\n"
            "    [ \"$attempt\" -lt 300 ] || exit 1\n"
            "    attempt=$((attempt + 1))\n"
            "    '/opt/my tools/sleep' 0.2\n"
            "done\n"
            "shift\n"
            "bundle=$1\n"
            "shift\n"
            "if [ \"$#\" -eq 0 ]; then\n"
            "    exec \"$bundle/Contents/MacOS/quillora-desktop\"\n"
            "fi\n"
            "exec \"$bundle/Contents/MacOS/quillora-desktop\" \"$@\"");
}

// The script on the real sh, with a bundle whose executable records its
// arguments, one per line... as NUL-separated bytes.
class RelaunchOnSh : public ::testing::Test {
 protected:
  // The executable writes its record next to itself. Without arguments it still creates the file,
  // which is then empty.
  RelaunchOnSh() {
    temp.write_file("Quillora.app/Contents/MacOS/quillora-desktop",
                    "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\000' \"$a\"; done > \"$(dirname \"$0\")/args\"\n", 0755);
  }
  // Keeps two cases apart: nullopt means the executable never ran, an empty list that it ran
  // without arguments. Each argument ends in a NUL, so "a\0b\0" is cut at 1 and 3 into "a" and
  // "b", and the loop stops at 4, the size.
  std::optional<std::vector<std::string>> recorded() const {
    const fs::path args = temp.path("Quillora.app/Contents/MacOS/args");
    if (!fs::exists(args)) return std::nullopt;
    std::vector<std::string> out;
    const std::string bytes = temp.read_file(args);
    std::size_t start = 0;
    while (start < bytes.size()) {
      const auto end = bytes.find('\0', start);
      out.push_back(bytes.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // Gives the exit code, or -1 if the command did not start or ended without one.
  int run(long pid, const std::vector<fs::path>& documents, base::ToolPaths tools = {}) {
    base::Command command = relaunch_command(tools, pid, temp.path("Quillora.app"), documents);
    auto ran = base::run(command);
    EXPECT_TRUE(ran.has_value());
    return ran ? ran->status.code().value_or(-1) : -1;
  }

  test::TempHome temp;
};

TEST_F(RelaunchOnSh, PassesEachDocumentAsOneArgument) {
  // A child that has ended and been reaped gives a pid that no longer answers, so the script
  // launches without a pause. _exit keeps the child from running the test program's exit handlers.
  const pid_t gone = [] {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
  }();
  EXPECT_EQ(run(gone, {}), 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{});
  // A space, both kinds of quotes, a newline and a leading dash would each split or change an
  // argument if the script expanded it unquoted or read it as an option.
  const std::vector<fs::path> documents{"/decks/my talk.vexa", "/decks/it's \"quoted\".vexa", "/decks/two\nlines.vexa",
                                        "-dash.vexa"};
  EXPECT_EQ(run(gone, documents), 0);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"/decks/my talk.vexa", "/decks/it's \"quoted\".vexa",
                                                  "/decks/two\nlines.vexa", "-dash.vexa"}));
}

// True once `pid` has ended, reaped or not.
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The process name stands in parentheses and may contain one itself, so the last one is taken.
  // The state letter follows after a space: in "42 (a) b) Z 1" that is Z, a zombie. A file that
  // cannot be read counts as ended.
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST_F(RelaunchOnSh, WaitsUntilTheOldProcessIsReaped) {
  const pid_t old = ::fork();
  if (old == 0) {
    ::pause();
    ::_exit(0);
  }
  // The script's pause, as the real one, counted: each pause follows a
  // check that found the old process.
  const fs::path pauses = temp.path("pauses");
  base::ToolPaths tools;
  // Adds a line per pause and then becomes the real sleep, so the script keeps its usual pace.
  tools.sleep = temp.write_file("pause", fmt::format("#!/bin/sh\necho >>{}\nexec /bin/sleep \"$@\"\n",
                                                     base::shell_quote(pauses.string())),
                                0755);
  const auto pause_count = [&] {
    // The file does not exist until the first pause, which counts as 0.
    const auto text = base::read_file(pauses);
    return text ? std::ranges::count(*text, '\n') : 0;
  };
  // Two pauses from now: the second follows a check made after now.
  const auto checked_again = [&] {
    // With 3 pauses seen, the fourth may belong to a check made earlier; the fifth cannot.
    const auto seen = pause_count();
    return test::eventually([&] { return pause_count() >= seen + 2; });
  };
  base::Command command = relaunch_command(tools, old, temp.path("Quillora.app"), {"/decks/one.vexa"});
  // Spawned rather than run to its end, because the test has to act while the script waits.
  auto script = base::spawn(command);
  ASSERT_TRUE(script.has_value());
  ASSERT_TRUE(checked_again()) << "the script never paused";
  EXPECT_FALSE(recorded().has_value()) << "launched while the old process lives";
  ::kill(old, SIGKILL);
  // The test is the parent and has not waited yet, so the killed child stays a zombie and keeps
  // its pid.
  ASSERT_TRUE(test::eventually([&] { return ended(old); })) << "the old process never ended";
  ASSERT_TRUE(checked_again()) << "the script stopped pausing";
  EXPECT_FALSE(recorded().has_value()) << "a zombie still answers kill -0";
  ::waitpid(old, nullptr, 0);
  // Reaping frees the pid, the next check fails and the script launches. The shell execs the
  // bundle's executable, so this is that program's exit code.
  EXPECT_EQ(script->wait().code(), 0);
  EXPECT_EQ(recorded(), std::vector<std::string>{"/decks/one.vexa"});
}

// The test's own pid stays alive throughout, so the loop can end only by its limit. A sleep that
// returns at once spares the real waiting time.
TEST_F(RelaunchOnSh, GivesUpAfterThreeHundredPauses) {
  base::ToolPaths instant;
  instant.sleep = "/bin/true";
  EXPECT_EQ(run(::getpid(), {"/decks/one.vexa"}, instant), 1);
  EXPECT_FALSE(recorded().has_value());
}

}  // namespace
}  // namespace quillora::updater
