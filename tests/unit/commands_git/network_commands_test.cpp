/*
 * Pushes to and pulls from a bare clone that git http-backend serves over loopback HTTP, using the
 * same commands a window would send. The constructor gives the fixture's repository an origin and
 * an upstream, and each test then adds the commits or files it needs. Where a push has to be
 * caught halfway, the backend holds it at the server and the test waits for receive_packs() to
 * count it before going on. The other tests compare the answer with the expected refusal or with
 * the state of the served repository.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/runtime.h"
#include "git/remote/network_run.h"
#include "support/git_http_backend.h"
#include "unit/commands_git/git_commands_fixture.h"

namespace quillora::commands_git {
namespace {

namespace fs = std::filesystem;
using testing_support::GitCommands;
using testing_support::processes_working_in;
using Json = nlohmann::ordered_json;

// Pull and push of the window's repository, whose origin is served over
// loopback HTTP by git http-backend.
class NetworkCommands : public GitCommands {
 protected:
  // The fixture's edit is committed first, so the clone contains it and the working tree is clean,
  // without which a pull is refused. The fetch must come before the last step, because origin/main
  // does not exist until then and cannot be set as upstream.
  NetworkCommands() {
    commit_all(repo, "second");
    temp.make_dir("served");
    run("", {"clone", "-q", "--bare", repo.string(), "served/deck.git"});
    run(repo, {"remote", "add", "origin", server.base_url() + "/deck.git"});
    run(repo, {"fetch", "-q", "origin"});
    run(repo, {"branch", "-q", "--set-upstream-to=origin/main"});
  }

  // Declared before the backend, which is constructed with a reference to it and is destroyed
  // first.
  test::LoopbackHttpServer server;
  test::GitHttpBackend backend{server, {path("served"), std::nullopt, {}}};
};

TEST_F(NetworkCommands, PushAndPullAnswerNullOrTheRefusal) {
  write(repo, "talks/deck.vexa", "+++\n[title: Pushed]\n");
  commit_all(repo, "pushed");
  auto pushed = call("document-1", "git_push");
  ASSERT_TRUE(pushed.ok) << pushed.value.dump();
  EXPECT_EQ(pushed.value, nullptr);
  EXPECT_EQ(run("served/deck.git", {"rev-parse", "main"}), head(repo) + "\n");

  // An untracked file is enough to count as an uncommitted change. Once it is removed, the same
  // pull succeeds.
  write(repo, "new.vexa", "+++\n");
  auto refused = call("document-1", "git_pull");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, Json("Cannot pull while there are uncommitted changes. Commit or discard changes first."));
  fs::remove(repo / "new.vexa");
  auto pulled = call("document-1", "git_pull");
  EXPECT_TRUE(pulled.ok) << pulled.value.dump();
  EXPECT_EQ(pulled.value, nullptr);
}

// A copy kept beside the deck (a close or a quit, or a conflict) stands in
// the pull's way: the refusal names it, among any other change.
TEST_F(NetworkCommands, APullRefusedByAKeptCopyNamesIt) {
  write(repo, "talks/deck (unsaved edits).vexa", "mine\n");
  auto refused = call("document-1", "git_pull");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value,
            Json("Cannot pull while there are uncommitted changes. Commit or discard changes first. "
                 "\"talks/deck (unsaved edits).vexa\" is a copy kept beside a deck so that no edits were lost: "
                 "look at it, then move it out of the repository or delete it, and pull again."));
  // With two copies the sentence turns plural. The copy written last is named first, so the names
  // are not in the order of their making.
  write(repo, "talks/deck (changed on disk 2).vexa", "theirs\n");
  refused = call("document-1", "git_pull");
  EXPECT_NE(refused.value.get<std::string>().find("\"talks/deck (changed on disk 2).vexa\", \"talks/deck (unsaved edits).vexa\" are copies"),
            std::string::npos)
      << refused.value.dump();
}

// The fixture's runtime has a single worker, so a push that kept it while waiting for the server
// would leave the status unanswered.
TEST_F(NetworkCommands, APushTheServerHoldsDoesNotHoldOtherCommands) {
  backend.hold_receive_packs_until_released();
  commit_all(repo, "to push");
  auto push = harness_.invoke("document-1", "git_push", nlohmann::json::object());
  // Without this wait the status could be answered before the push had reached the server, and the
  // test would show nothing.
  ASSERT_TRUE(harness_.run_until([&] { return backend.receive_packs() >= 1; }));
  auto status = harness_.invoke("document-1", "git_status", nlohmann::json::object());
  ASSERT_TRUE(harness_.run_until([&] { return status.settled(); }));
  EXPECT_FALSE(push.settled()) << "the status came first";
  EXPECT_TRUE(status.answer().ok);
  backend.release_receive_packs();
  ASSERT_TRUE(harness_.run_until([&] { return push.settled(); }));
  EXPECT_TRUE(push.answer().ok) << push.answer().value.dump();
}

TEST_F(NetworkCommands, QuittingEndsAHeldPushAndItsGit) {
  // Registered before the push starts, so that the push can be ended by the stop requested below.
  app().emplace<app::AppStop>();
  backend.hold_receive_packs_until_released();
  commit_all(repo, "to push");
  auto push = harness_.invoke("document-1", "git_push", nlohmann::json::object());
  ASSERT_TRUE(harness_.run_until([&] { return backend.receive_packs() >= 1; }));
  // Shows that the search does find git while the push is held; otherwise the empty result at the
  // end would prove nothing.
  EXPECT_FALSE(processes_working_in(repo).empty()) << "git waits for the server";
  app::request_stop(app());
  // The server still holds the push, so it is the stop that settles it.
  ASSERT_TRUE(harness_.run_until([&] { return push.settled(); }));
  EXPECT_FALSE(push.answer().ok);
  EXPECT_TRUE(processes_working_in(repo).empty());
}

TEST_F(NetworkCommands, AnAskPassHelperThatCannotStartIsAPushFailure) {
  // The origin counts as GitHub, and a login is stored (stand-in security).
  const fs::path standins = path("standins");
  test::StandinReply stored;
  stored.stdout_text = R"({"login":"ada","token":"gho_Secret42"})";
  test::write_standin(standins, "security", stored);
  base::Context context = git().context;
  context.tools.security = (standins / "security").string();
  context.tools.askpass_base = temp.make_dir("ap").string();
  context.tools.false_program = "/bin/false";
  use_git(context);
  git::remote::NetworkOptions network;
  // Describes the loopback server as the GitHub remote, so the stored login applies to this
  // origin. The askpass settings are then built from the same tools and remote, which is why both
  // are set up first.
  network.github = git::remote::GitHubRemote{"http", "127.0.0.1", server.port()};
  network.askpass = git::remote::askpass::Settings::from(context.tools, network.github);
  // Stands in for the system refusing a new thread, which a test could not bring about reliably.
  network.askpass->start_thread = [](std::function<void()>) -> std::expected<std::thread, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  app().manage(network);

  commit_all(repo, "not pushed");
  auto pushed = call("document-1", "git_push");
  EXPECT_FALSE(pushed.ok);
  EXPECT_EQ(pushed.value, Json("git push failed: Resource temporarily unavailable"));
  // The failed start leaves nothing in the helper's folder, and the push ends before the server is
  // asked to receive anything.
  EXPECT_TRUE(fs::is_empty(path("ap")));
  EXPECT_EQ(backend.receive_packs(), 0u);
}

}  // namespace
}  // namespace quillora::commands_git
