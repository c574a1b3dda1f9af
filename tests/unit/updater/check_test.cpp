/*
 * Exercises the update check end to end: it asks for the origin's address, fetches main, reads
 * origin/main and compares that commit with the running one. Some tests build real repositories
 * and let git answer. Others put a scripted git in its place, whose recorded calls show which
 * commands ran and in what order. The concurrent tests start checks on separate threads and use
 * marker files or promises to fix the order of events, so that a second caller is known to arrive
 * while the first still runs.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/standin.h"
#include "unit/updater/updater_fixture.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;
using testing_support::closed_loopback_port;
using testing_support::reply;

// The fixture's helpers come in by protected inheritance, so the test bodies, which are classes
// derived from this one, can call them directly.
class UpdateCheck : public ::testing::Test, protected testing_support::UpdaterFixture {
 protected:
  // The status the check gives for the latest commit `latest`.
  static app::DesktopUpdateStatus expected(const std::string& running, app::UpdatePhase phase, const std::string& latest,
                                      std::optional<std::uint32_t> behind) {
    // The values go in by position, so the order must follow the fields of the status. Only the
    // phase, the running commit, the latest commit and the count differ between tests; the
    // versions, the date and the source name stay fixed.
    app::DesktopUpdateStatus status{phase, "0.1.0", running, "2026-01-02", "0.1.0", latest, behind,
                               std::nullopt, std::nullopt, "local-checkout"};
    return status;
  }
};

TEST_F(UpdateCheck, CountsTheCommitsTheOriginIsAheadAndOnlyFetches) {
  const fs::path origin = bare("origin.git");
  const fs::path checkout = init("checkout");
  const std::string c1 = commit(checkout, "one");
  run("checkout", {"remote", "add", "origin", origin.string()});
  run("checkout", {"push", "-q", "origin", "main"});
  run(".", {"clone", "-q", origin.string(), "other"});
  // These two commits are made in the second clone and pushed from there, so the first checkout
  // can learn of them only by fetching. From c1 to c3 the origin is two commits ahead, which is
  // the count expected below.
  commit("other", "two");
  const std::string c3 = commit("other", "three");
  run("other", {"push", "-q", "origin", "main"});

  EXPECT_EQ(updater(checkout, c1)->check(), expected(c1, app::UpdatePhase::Available, c3, 2));
  // The remote-tracking branch has moved to c3 while HEAD is still c1: the check fetched but
  // neither merged nor reset the checkout.
  EXPECT_EQ(rev("checkout", "origin/main"), c3);
  EXPECT_EQ(head("checkout"), c1);
}

TEST_F(UpdateCheck, WithoutAnOriginOrWhenItsFetchFailsTheCheckIsAnError) {
  const fs::path checkout = init("checkout");
  const std::string c1 = commit(checkout, "one");
  commit(checkout, "two");
  // HEAD is now two commits past c1. A check that fell back on the local HEAD would report an
  // available update here instead of the error.
  const std::string c3 = commit(checkout, "three");
  // The checkout's own HEAD says nothing of what an update source holds.
  auto alone = updater(checkout, c1)->check();
  EXPECT_EQ(alone.phase, app::UpdatePhase::Error);
  ASSERT_TRUE(alone.error.has_value());
  EXPECT_TRUE(alone.error->starts_with(kNoOrigin)) << *alone.error;
  EXPECT_GT(alone.error->size(), kNoOrigin.size()) << "git's own words follow";
  EXPECT_EQ(alone.latest_sha, std::nullopt);

  // Offline: the origin may hold anything, so the answer is neither "up to
  // date" nor a count taken from the checkout alone.
  run("checkout", {"remote", "add", "origin", fmt::format("http://127.0.0.1:{}/repo.git", closed_loopback_port())});
  // This time the running commit equals the checkout's HEAD, so a fallback on local data would
  // wrongly answer "up to date".
  auto offline = updater(checkout, c3)->check();
  EXPECT_EQ(offline.phase, app::UpdatePhase::Error);
  ASSERT_TRUE(offline.error.has_value());
  EXPECT_TRUE(offline.error->starts_with(kSourceUnreachable)) << *offline.error;
  EXPECT_GT(offline.error->size(), kSourceUnreachable.size()) << "git's own words follow";
  EXPECT_EQ(offline.latest_sha, std::nullopt);
}

// A loopback origin that takes the connection and never says a word: the
// kernel completes the handshake for a socket that only listens.
class SilentOrigin {
 public:
  // The port is left at zero for bind, so the kernel picks a free one and getsockname reads it
  // back. Nothing ever calls accept: clients connect into the backlog and then wait for bytes that
  // never come.
  SilentOrigin() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // getsockname reads this as the room available before it writes the real length, so it must be
    // set beforehand.
    socklen_t size = sizeof(address);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~SilentOrigin() { ::close(fd_); }
  // A copy would close the same descriptor a second time in its destructor.
  SilentOrigin(const SilentOrigin&) = delete;
  SilentOrigin& operator=(const SilentOrigin&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Each transport's silence ends the check with an error within its bound,
// and a check that joined it gets the same error.
TEST_F(UpdateCheck, ASilentOriginEndsTheCheckWithAnErrorWithinItsBound) {
  const SilentOrigin silent;
  struct Case {
    const char* name;
    std::string url;
    // First the time git may go without receiving data, then an optional deadline for the whole
    // run. In the git case the first is 60 s and the second 300 ms, so the deadline is what ends
    // it.
    git::NetworkBounds bounds;
    std::string_view says;  // in the error, after the prefix
  };
  const std::vector<Case> cases = {
      // git's own low-speed limit: a second without a byte.
      {"http", fmt::format("http://127.0.0.1:{}/repo.git", silent.port()), {std::chrono::seconds(1), std::nullopt}, ""},
      // No silence detection in the git protocol: the run's deadline.
      {"git", fmt::format("git://127.0.0.1:{}/repo.git", silent.port()),
       {std::chrono::seconds(60), std::chrono::milliseconds(300)}, git::kNoAnswerInTime},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path checkout = init(fmt::format("checkout-{}", c.name));
    const std::string c1 = commit(checkout, "one");
    run(checkout, {"remote", "add", "origin", c.url});
    // Quitting is the test's last resort, so a hang fails instead of blocking.
    std::stop_source quit;
    auto shared = updater(checkout, c1, {}, quit.get_token(), c.bounds);
    // Declared after `quit` and `shared` on purpose: a future from std::async blocks in its
    // destructor until its thread ends, and locals are destroyed in reverse order, so the updater
    // outlives both threads even when an assertion leaves early.
    auto first = std::async(std::launch::async, [&] { return shared->check(); });
    auto joined = std::async(std::launch::async, [&] { return shared->check(); });
    const bool ended = first.wait_for(std::chrono::seconds(60)) == std::future_status::ready &&
                       joined.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The stop must be requested before the assertion below. That assertion returns from the test,
    // and the futures' destructors would otherwise wait for checks that may never end.
    if (!ended) quit.request_stop();
    ASSERT_TRUE(ended) << "the check waited on the silent origin";
    // A future's result can be taken only once, so it is kept for the comparison with the joined
    // check.
    const app::DesktopUpdateStatus status = first.get();
    EXPECT_EQ(status.phase, app::UpdatePhase::Error);
    ASSERT_TRUE(status.error.has_value());
    EXPECT_TRUE(status.error->starts_with(kSourceUnreachable)) << *status.error;
    EXPECT_NE(status.error->find(c.says), std::string::npos) << *status.error;
    EXPECT_EQ(joined.get(), status);
  }
}

// git's words when another fetch holds the checkout's lock.
TEST_F(UpdateCheck, AFetchThatFailsSaysTheSourceWasNotReachedAndComparesNothing) {
  const fs::path checkout = init("checkout");
  base::ToolPaths tools;
  // Only `fetch` fails, with its message on stderr; the other commands exit with 0. The check
  // therefore gets past the origin lookup and stops at the fetch.
  tools.git = test::write_standin(path("tools"), "git",
                                  reply("abc\n", "", 0,
                                        "[ \"$1\" = fetch ] && { echo \"error: cannot lock ref 'refs/remotes/origin/main'\" >&2; "
                                        "exit 1; }; exit 0"))
                  .string();
  auto status = updater(checkout, "abc", tools)->check();
  EXPECT_EQ(status.phase, app::UpdatePhase::Error);
  // The script's echo ends its message with a newline, and the expected text has none: the check
  // trims git's output before adding it to the prefix.
  EXPECT_EQ(status.error,
            std::string(kSourceUnreachable) + "error: cannot lock ref 'refs/remotes/origin/main'");
  EXPECT_EQ(status.latest_sha, std::nullopt);
  std::vector<std::vector<std::string>> argvs;
  for (const auto& call : test::standin_calls(path("tools"), "git")) argvs.push_back(call.argv);
  // The list ends at the fetch. No rev-parse follows, so an origin/main left by an earlier fetch
  // is not taken for the answer.
  EXPECT_EQ(argvs, (std::vector<std::vector<std::string>>{{"remote", "get-url", "origin"},
                                                         {"fetch", "--quiet", "origin", "main"}}));
}

// Two checks at once: the second waits for the first's fetch and shares its
// answer instead of starting a fetch that would collide with it.
TEST_F(UpdateCheck, ACheckAskedWhileOneRunsSharesItsOneFetch) {
  const fs::path checkout = init("checkout");
  const fs::path tools_dir = path("tools");
  // The fetch holds on until the test lets it go (30 s at most).
  base::ToolPaths tools;
  // The script's fetch creates the file `fetching` to say it has begun, then looks for `release`
  // every 0.05 s, up to 600 times. The two files let the test hold the first check inside its
  // fetch while the second arrives.
  tools.git = test::write_standin(tools_dir, "git",
                                  reply("abc\n", "", 0,
                                        "if [ \"$1\" = fetch ]; then : > " + test::shell_quote((tools_dir / "fetching").string()) +
                                            "; i=0; while [ ! -e " + test::shell_quote((tools_dir / "release").string()) +
                                            " ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; fi"))
                  .string();
  auto shared = updater(checkout, "abc", tools);
  auto first = std::async(std::launch::async, [&] { return shared->check(); });
  // The second check may start only once the first is known to be fetching; otherwise either of
  // them could be the one that runs git.
  ASSERT_TRUE(test::eventually([&] { return fs::exists(tools_dir / "fetching"); })) << "the first check never fetched";
  auto second = std::async(std::launch::async, [&] { return shared->check(); });
  (void)test::eventually([&] { return shared->checks_waiting() > 0; });
  // The count is read while the fetch is still held, since it may drop once the fetch is released.
  // It is judged only after the release, so a wrong count does not leave the fetch waiting.
  const std::size_t waiting = shared->checks_waiting();
  std::ofstream(tools_dir / "release").put('\n');
  EXPECT_EQ(waiting, 1u) << "the second check did not wait for the first";
  const app::DesktopUpdateStatus one = first.get();
  const app::DesktopUpdateStatus two = second.get();
  EXPECT_EQ(one, expected("abc", app::UpdatePhase::UpToDate, "abc", 0));
  EXPECT_EQ(two, one);
  std::size_t fetches = 0;
  // Each recorded call adds one when its first argument is `fetch`; the test for an empty list
  // comes first because a call without arguments has no element 0.
  for (const auto& call : test::standin_calls(tools_dir, "git")) fetches += !call.argv.empty() && call.argv[0] == "fetch";
  EXPECT_EQ(fetches, 1u);

  // Once it has answered, the next check runs git again.
  EXPECT_EQ(shared->check(), one);
  fetches = 0;
  for (const auto& call : test::standin_calls(tools_dir, "git")) fetches += !call.argv.empty() && call.argv[0] == "fetch";
  // The record covers the whole test: one fetch shared by the first two checks and one for the
  // third make two.
  EXPECT_EQ(fetches, 2u);
}

// Tests the sharing by itself, without git. The results 7, 8 and 9 tell whose work produced an
// answer.
TEST(UpdateCheckSharing, AWaiterStoppedBeforeTheRunEndsGetsNothingAndTheRunGoesOn) {
  SharedRun<int> shared;
  std::promise<void> started;
  std::promise<void> release;
  auto first = std::async(std::launch::async, [&] {
    return shared.run({}, [&] {
      started.set_value();
      release.get_future().wait();
      return 7;
    });
  });
  // Without this wait the second call could come first and run its own work, giving 8 instead of
  // joining.
  started.get_future().wait();
  std::stop_source quit;
  auto waiter = std::async(std::launch::async, [&] { return shared.run(quit.get_token(), [] { return 8; }); });
  (void)test::eventually([&] { return shared.waiting() > 0; });
  // The stop comes before the release, so the waiter can return only because of its token, not
  // because the run finished.
  quit.request_stop();
  EXPECT_EQ(waiter.get(), std::nullopt);
  release.set_value();
  EXPECT_EQ(first.get(), 7);
  // Getting 9 rather than 7 shows that a finished run's result is not kept for later callers.
  EXPECT_EQ(shared.run({}, [] { return 9; }), 9) << "a later call runs its own work";
}

TEST_F(UpdateCheck, ComparesTheRunningCommitWithTheNewest) {
  const fs::path checkout = init("checkout");
  const std::string c1 = commit(checkout, "one");
  const std::string c2 = commit(checkout, "two");
  // The reset moves main back to c1, but c2 stays in the object store, so git can still relate it
  // to the origin when c2 is the running commit.
  run("checkout", {"reset", "-q", "--hard", c1});
  with_origin(checkout, c1);
  // Forty hexadecimal digits have the form of a full commit id, but this repository holds no such
  // commit.
  const std::string unknown(40, 'f');
  struct Case {
    const char* name;
    std::string running;
    app::DesktopUpdateStatus status;
  };
  // A running commit ahead of the origin lacks nothing, so it counts as up to date with 0. For an
  // unknown or missing id no distance can be worked out: the update is offered without a count.
  const std::vector<Case> cases = {
      {"equal", c1, expected(c1, app::UpdatePhase::UpToDate, c1, 0)},
      {"running ahead", c2, expected(c2, app::UpdatePhase::UpToDate, c1, 0)},
      {"running unknown", unknown, expected(unknown, app::UpdatePhase::Available, c1, std::nullopt)},
      {"no commit id", "", expected("", app::UpdatePhase::Available, c1, std::nullopt)},
  };
  for (const auto& c : cases) EXPECT_EQ(updater(checkout, c.running)->check(), c.status) << c.name;
}

TEST_F(UpdateCheck, AWorktreeWithAGitFileIsARepository) {
  const fs::path checkout = init("checkout");
  const std::string c1 = commit(checkout, "one");
  const std::string c2 = commit(checkout, "two");
  with_origin(checkout, c2);
  // In a linked worktree `.git` is a file that points to the main repository, so a check that
  // looked for a directory would refuse it.
  run("checkout", {"worktree", "add", "-q", "--detach", path("worktree").string(), c2});
  ASSERT_TRUE(fs::is_regular_file(path("worktree/.git")));
  EXPECT_EQ(updater(path("worktree"), c1)->check(), expected(c1, app::UpdatePhase::Available, c2, 1));
}

TEST_F(UpdateCheck, FailuresAreTheErrorPhase) {
  const fs::path empty = init("empty");
  // git's own words for a repository without an origin.
  base::Command origin_of_empty("git", {"remote", "get-url", "origin"});
  // git runs in the tests' own environment here, so its wording can be compared exactly with what
  // the updater reports below.
  origin_of_empty.env_base(environment);
  origin_of_empty.cwd = empty;
  const std::string git_text = git::error_output(*base::run(origin_of_empty));
  // With no text from git, the "no origin" case would compare the prefix alone and prove nothing
  // about the words after it.
  ASSERT_FALSE(git_text.empty());

  struct Case {
    const char* name;
    fs::path checkout;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no .git", temp.make_dir("plain"), "Checkout directory is not a Git repository."},
      {"missing folder", path("missing"), "Checkout directory is not a Git repository."},
      {"no origin", empty, std::string(kNoOrigin) + git_text},
  };
  for (const auto& c : cases) {
    auto status = updater(c.checkout, "abc")->check();
    EXPECT_EQ(status.phase, app::UpdatePhase::Error) << c.name;
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_EQ(status.latest_sha, std::nullopt) << c.name;
  }
}

// A fetch that succeeds but leaves no readable origin/main is no answer.
TEST_F(UpdateCheck, AnUnreadableOriginMainIsAnErrorNotTheLocalHead) {
  const fs::path checkout = init("checkout");
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  };
  // In the first case rev-parse fails and its stderr becomes the detail. In the second it succeeds
  // without output while other commands print `abc`, and the check supplies its own words for the
  // missing commit.
  const std::vector<Case> cases = {
      {"rev-parse fails", "[ \"$1\" = rev-parse ] && { echo 'fatal: bad revision' >&2; exit 128; }; exit 0",
       std::string(kNoOriginMain) + "fatal: bad revision"},
      {"rev-parse prints nothing", "[ \"$1\" = rev-parse ] && exit 0; echo abc; exit 0",
       std::string(kNoOriginMain) + "git printed nothing"},
  };
  for (const auto& c : cases) {
    base::ToolPaths tools;
    // Each case gets its own folder, so one script does not replace another.
    tools.git = test::write_standin(path(fmt::format("tools-{}", c.name)), "git", reply("", "", 0, c.script)).string();
    auto status = updater(checkout, "abc", tools)->check();
    EXPECT_EQ(status.phase, app::UpdatePhase::Error) << c.name;
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_EQ(status.latest_sha, std::nullopt) << c.name;
  }
}

TEST_F(UpdateCheck, BusyAndInstalledAnswerWithoutGit) {
  const fs::path checkout = init("checkout");
  const fs::path recording = test::write_standin(path("tools"), "git", reply("abc\n"));
  base::ToolPaths tools;
  tools.git = recording.string();
  auto busy = updater(checkout, "abc", tools);
  auto claim = busy->claim_busy();
  // Unlike the result of a finished check, this status carries no latest version or commit, as
  // nothing was asked of the origin.
  app::DesktopUpdateStatus updating{app::UpdatePhase::Updating, "0.1.0", "abc", "2026-01-02", std::nullopt, std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, "local-checkout"};
  EXPECT_EQ(busy->check(), updating);

  auto installed = updater(checkout, "abc", tools);
  installed->record_installed("c2");
  EXPECT_EQ(installed->check().phase, app::UpdatePhase::Ready);
  EXPECT_TRUE(test::standin_calls(path("tools"), "git").empty());

  // Not busy: the same stand-in is asked the check's commands in order.
  auto idle = updater(checkout, "abc", tools);
  EXPECT_EQ(idle->check().phase, app::UpdatePhase::UpToDate);
  std::vector<std::vector<std::string>> argvs;
  for (const auto& call : test::standin_calls(path("tools"), "git")) argvs.push_back(call.argv);
  // The commit read equals the running `abc`, so the check ends after rev-parse and asks git for
  // no count.
  EXPECT_EQ(argvs, (std::vector<std::vector<std::string>>{{"remote", "get-url", "origin"},
                                                         {"fetch", "--quiet", "origin", "main"},
                                                         {"rev-parse", "origin/main"}}));
}

}  // namespace
}  // namespace quillora::updater
