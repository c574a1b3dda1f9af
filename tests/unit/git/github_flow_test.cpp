/*
 * Drives the GitHub sign-in flow through its actions (connect, cancel, status, disconnect, open
 * device) and checks the answers, the stored account and the processes started. Connect asks the
 * loopback server for a device code, opens the browser page and returns while a poll thread goes
 * on to fetch the token and save the account. Tests therefore wait until the count of poll threads
 * is zero before they read the outcome from a status call. The fixture fields shape the flow, so a
 * test sets them before it calls flow().
 */
#include "git/github_account/account.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fake_keychain.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/standin.h"
#include "support/temp_home.h"

namespace quillora::git::github_account {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_support::FakeKeychain;

const std::string kAdaItem = R"({"login":"ada","token":"gho_ada"})";

using test::eventually;

// Counts the curl processes that are direct children of this test process. A zombie has already
// ended and is left out.
int running_curls() {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    long parent = 0;
    // Entries of /proc that are not processes, and processes that ended meanwhile, have no
    // readable stat and are skipped. A command name with a space shifts the fields, so the number
    // fails to parse and that entry is skipped as well.
    if (!(stat >> pid >> comm >> state >> parent)) continue;
    if (parent == ::getpid() && comm == "(curl)" && state != "Z") ++count;
  }
  return count;
}

// A flow against a loopback GitHub, a keychain with memory, a recording
// opener and a clock that each poll pause moves on.
class FlowTest : public ::testing::Test {
 protected:
  FlowTest() {
    server_.on("POST", "/login/device/code", test::HttpReply::json(device_reply()));
    server_.on("GET", "/api/user", test::HttpReply::json(R"({"login":"octo-cat"})"));
    use_opener({});
  }

  std::string device_reply() const {
    // The page has to equal the one the Api was built with, because a reply that names another
    // page is rejected.
    return nlohmann::json{{"device_code", "dev123"},
                          {"user_code", "ABCD-1234"},
                          {"verification_uri", api_.device_page},
                          {"expires_in", 900},
                          {"interval", 5}}
        .dump();
  }

  void use_opener(const test::StandinReply& reply) { test::write_standin(temp_.path("opener"), "open", reply); }
  std::vector<test::StandinCall> opened() const { return test::standin_calls(temp_.path("opener"), "open"); }

  void token_reply(test::HttpReply reply) {
    // Registered as a function, so the same reply answers however often the flow polls.
    server_.on("POST", "/login/oauth/access_token", [reply](const test::HttpRequest&) { return reply; });
  }

  // Builds a new flow on the shared keychain, server and clock. The opener wait and the thread
  // starter are copied here, so changing those fields afterwards does not reach a flow already
  // made.
  std::shared_ptr<Flow> flow(bool configured = true) {
    FlowOptions options;
    options.context = fake_.context(temp_);
    options.context.tools.curl = "/usr/bin/curl";
    options.context.tools.open = {(temp_.path("opener") / "open").string(), {}};
    if (configured) options.context.environment.set(std::string(kClientIdVariable), "Iv1abcdef");
    options.context.clock = clock_;
    options.api = api_;
    options.stop = quit_.get_token();
    // Two times are kept apart here: the manual clock jumps by the full pause the flow asked for,
    // while the returned value is how long the thread really waits. A five-second interval thus
    // costs one millisecond by default. The function reads real_pause_ at the time of the call.
    options.pace = [this](std::chrono::nanoseconds wanted) {
      clock_->advance(wanted);
      return real_pause_;
    };
    if (start_thread_) options.start_thread = start_thread_;
    options.opener_wait = opener_wait_;
    return Flow::create(std::move(options));
  }

  std::size_t requests_to(std::string_view path) const {
    std::size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == path;
    return count;
  }

  // Declaration order matters: fake_ is built from temp_, and api_ takes its addresses from
  // server_. Destruction runs the other way, so the temporary folder goes last.
  test::TempHome temp_;
  FakeKeychain fake_{temp_};
  test::LoopbackHttpServer server_;
  http::Api api_ = http::Api::from({server_.base_url(), server_.base_url() + "/api"});
  std::shared_ptr<base::ManualClock> clock_ = std::make_shared<base::ManualClock>();
  std::stop_source quit_;
  // Tests that need the flow to stay in its first pause set this to 20 seconds.
  std::chrono::nanoseconds real_pause_ = 1ms;
  // Far longer than a stand-in opener takes to end on a busy machine: only
  // an opener that keeps running reaches it.
  std::chrono::milliseconds opener_wait_ = 30s;
  // Left empty, the flow keeps the default starter of its options.
  std::function<bool(std::function<void()>)> start_thread_;
};

const http::PublicDevice kDevice{"ABCD-1234", ""};

TEST_F(FlowTest, ApprovalSavesTheAccountAndShowsItsLogin) {
  token_reply(test::HttpReply::json(R"({"access_token":"gho_new"})"));
  auto github = flow();
  auto connected = github->act(GitHubAccountAction::kConnect);
  ASSERT_TRUE(connected);
  // The account is saved on the poll thread, so a status call before that thread ends could still
  // show the pending device.
  ASSERT_TRUE(eventually([&] { return github->running_poll_threads() == 0; }));
  auto status = github->act(GitHubAccountAction::kStatus);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (GitHubAccountStatus{true, "octo-cat", std::nullopt, std::nullopt}));
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_EQ(opened()[0].argv, std::vector<std::string>{api_.device_page});
  // Connect answered before the approval, hence a device and no login. Comparing the dumped text
  // also fixes the order of the members and that missing values are written as null.
  EXPECT_EQ(to_json(*connected).dump(),
            nlohmann::ordered_json({{"available", true},
                                    {"login", nullptr},
                                    {"device", {{"userCode", "ABCD-1234"}, {"verificationUri", api_.device_page}}},
                                    {"error", nullptr}})
                .dump());
}

TEST_F(FlowTest, AFlowEndsWithItsOutcomeAsTheError) {
  struct Case {
    std::string name;
    test::HttpReply reply;
    std::string flag;
    AccountError error;
  };
  // "save failed" has to stay last: its flag is a file in the keychain shared by the loop and
  // would make later saves fail too.
  const std::vector<Case> cases{
      {"refused", test::HttpReply::json(R"({"error":"access_denied"})"), "", AccountError::kDenied},
      {"expired", test::HttpReply::json(R"({"error":"expired_token"})"), "", AccountError::kExpired},
      {"save failed", test::HttpReply::json(R"({"access_token":"gho_new"})"), "refuse-save", AccountError::kKeychain},
  };
  for (const auto& c : cases) {
    token_reply(c.reply);
    if (!c.flag.empty()) fake_.flag(c.flag);
    // A new flow for each case, so that no error of the case before can show up in the status.
    auto github = flow();
    ASSERT_TRUE(github->act(GitHubAccountAction::kConnect)) << c.name;
    ASSERT_TRUE(eventually([&] { return github->running_poll_threads() == 0; })) << c.name;
    auto status = github->act(GitHubAccountAction::kStatus);
    ASSERT_TRUE(status) << c.name;
    EXPECT_EQ(*status, (GitHubAccountStatus{true, std::nullopt, std::nullopt, c.error})) << c.name;
  }
}

TEST_F(FlowTest, ConnectTwiceIsBusyAndCancelWhileWaitingDropsTheFlow) {
  // Holds the poll thread in its first pause, so the flow is still active for both refused calls
  // and for the cancel.
  real_pause_ = 20s;
  token_reply(test::HttpReply::json(R"({"access_token":"gho_new"})"));
  auto github = flow();
  auto first = github->act(GitHubAccountAction::kConnect);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->device);
  EXPECT_EQ(github->act(GitHubAccountAction::kConnect), std::unexpected(AccountError::kBusy));
  EXPECT_EQ(github->act(GitHubAccountAction::kDisconnect, "ada"), std::unexpected(AccountError::kBusy));

  auto cancelled = github->act(GitHubAccountAction::kCancel);
  ASSERT_TRUE(cancelled);
  // A cancel by the user is not reported as an error, unlike a denied or expired flow.
  EXPECT_EQ(*cancelled, (GitHubAccountStatus{true, std::nullopt, std::nullopt, std::nullopt}));
  ASSERT_TRUE(eventually([&] { return github->running_poll_threads() == 0; }));
  // The approval waiting at GitHub was never fetched, and nothing was kept.
  EXPECT_EQ(requests_to("/login/oauth/access_token"), 0u);
  EXPECT_EQ(github->act(GitHubAccountAction::kStatus)->login, std::nullopt);
  EXPECT_FALSE(fake_.item(keychain::kService));
}

TEST_F(FlowTest, ConnectWithAStoredAccountStartsNoFlow) {
  fake_.put(keychain::kService, kAdaItem);
  // The stored account is enough for an answer, so connect reports it without asking GitHub for a
  // device code.
  auto status = flow()->act(GitHubAccountAction::kConnect);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (GitHubAccountStatus{true, "ada", std::nullopt, std::nullopt}));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FlowTest, WithoutAClientIdentifierConnectIsUnavailable) {
  auto github = flow(false);
  // The missing identifier is noticed before anything is sent, as the empty request list below
  // confirms.
  EXPECT_EQ(github->act(GitHubAccountAction::kConnect), std::unexpected(AccountError::kUnavailable));
  EXPECT_EQ(github->act(GitHubAccountAction::kStatus)->available, false);
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FlowTest, ACancelDuringTheDeviceCodeRequestDropsTheReply) {
  // The reply is held until the cancel went through, however slow the
  // machine (a test that fails first drops the promise, which lets it go).
  auto cancelled = std::make_shared<std::promise<void>>();
  // The shared future makes the handler copyable, which std::function requires; a plain future can
  // only be moved.
  server_.on("POST", "/login/device/code",
             [released = cancelled->get_future().share(), held = test::HttpReply::json(device_reply())](
                 const test::HttpRequest&) {
               (void)released.wait_for(30s);
               return held;
             });
  auto github = flow();
  // Connect blocks until the server replies, so it needs a thread of its own while this one
  // cancels.
  auto connecting = std::async(std::launch::async, [&] { return github->act(GitHubAccountAction::kConnect); });
  // Only once the request has arrived is the cancel sure to fall into the middle of it and not
  // before connect began.
  ASSERT_TRUE(server_.wait_for_requests(1));
  ASSERT_TRUE(github->act(GitHubAccountAction::kCancel));
  cancelled->set_value();
  auto connected = connecting.get();
  // Connect itself still succeeds. The late reply is dropped, so there is no device to show, no
  // page to open and no thread to start.
  ASSERT_TRUE(connected);
  EXPECT_EQ(connected->device, std::nullopt);
  EXPECT_EQ(github->running_poll_threads(), 0);
  EXPECT_TRUE(opened().empty());
}

TEST_F(FlowTest, AFailedDeviceCodeRequestFailsConnectAndLeavesTheFlowIdle) {
  server_.on("POST", "/login/device/code",
             [](const test::HttpRequest&) { return test::HttpReply::json("{}", 500); });
  auto github = flow();
  EXPECT_EQ(github->act(GitHubAccountAction::kConnect), std::unexpected(AccountError::kAuthorization));
  // The failure went to the caller of connect and is not kept, whereas a failure on the poll
  // thread has only the status to appear in.
  EXPECT_EQ(*github->act(GitHubAccountAction::kStatus),
            (GitHubAccountStatus{true, std::nullopt, std::nullopt, std::nullopt}));
}

TEST_F(FlowTest, DisconnectNeedsTheStoredLogin) {
  struct Case {
    std::string name;
    bool stored;
    std::optional<std::string> login;
    std::optional<AccountError> error;
  };
  // The order carries the state: the first case runs on an empty keychain, the refused ones leave
  // the item in place, and the last one deletes it.
  const std::vector<Case> cases{
      {"nothing stored", false, "ada", AccountError::kChanged},
      {"another login", true, "eve", AccountError::kChanged},
      {"no login", true, std::nullopt, AccountError::kChanged},
      {"the stored login", true, "ada", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.stored) fake_.put(keychain::kService, kAdaItem);
    // The flow is new and has signed nobody in, so the login is compared with the item in the
    // keychain.
    auto result = flow()->act(GitHubAccountAction::kDisconnect, c.login);
    if (c.error) {
      EXPECT_EQ(result, std::unexpected(*c.error)) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name;
      EXPECT_EQ(result->login, std::nullopt) << c.name;
      EXPECT_FALSE(fake_.item(keychain::kService)) << c.name;
    }
  }
}

TEST_F(FlowTest, OpenDeviceWithoutAFlowChangesNothing) {
  auto status = flow()->act(GitHubAccountAction::kOpenDevice);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (GitHubAccountStatus{true, std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_TRUE(opened().empty());
}

TEST_F(FlowTest, AnOpenerStillRunningCountsAsOpenedAndAFailingOneAsBrowser) {
  // Keeps the poll thread waiting, so the device is still pending when the page is opened a second
  // time.
  real_pause_ = 20s;
  // Waited for long enough that the failing opener ends within the wait on
  // a busy machine; the slow one runs several times as long.
  opener_wait_ = 2s;
  test::StandinReply slow;
  // Four times the wait of two seconds, so connect gives up waiting while the opener still runs
  // and counts that as success.
  slow.sleep_seconds = 8;
  use_opener(slow);
  auto github = flow();
  auto connected = github->act(GitHubAccountAction::kConnect);
  ASSERT_TRUE(connected);
  EXPECT_TRUE(connected->device);
  EXPECT_EQ(connected->error, std::nullopt);
  ASSERT_EQ(opened().size(), 1u);
  EXPECT_FALSE(opened()[0].finished);

  test::StandinReply failing;
  failing.exit_code = 4;
  // Replaces the slow opener at the same path, so the flow made earlier starts this one next.
  use_opener(failing);
  auto reopened = github->act(GitHubAccountAction::kOpenDevice);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->device);
  EXPECT_EQ(reopened->error, AccountError::kBrowser);
  // A browser that fails to open does not end the flow. The user can still go to the page by hand,
  // so polling continues.
  EXPECT_EQ(github->running_poll_threads(), 1);
  (void)github->act(GitHubAccountAction::kCancel);
}

TEST_F(FlowTest, QuitEndsThePollThreadAndItsCurlAndSavesNothing) {
  test::HttpReply held = test::HttpReply::json(R"({"access_token":"gho_new"})");
  // Keeps curl waiting for the token reply, so the stop below meets a request in flight.
  held.delay = 20s;
  token_reply(held);
  auto github = flow();
  ASSERT_TRUE(github->act(GitHubAccountAction::kConnect));
  // Stopping earlier would end the thread in its pause, without a curl to kill.
  ASSERT_TRUE(eventually([&] { return requests_to("/login/oauth/access_token") == 1; }));
  quit_.request_stop();
  ASSERT_TRUE(eventually([&] { return github->running_poll_threads() == 0; }));
  // Checked once, without waiting: the thread may count as ended only after its curl is gone.
  EXPECT_EQ(running_curls(), 0);
  EXPECT_FALSE(fake_.item(keychain::kService));
  EXPECT_EQ(github->act(GitHubAccountAction::kStatus)->device, std::nullopt);
}

TEST_F(FlowTest, APollThreadThatCannotStartLeavesTheFlowIdle) {
  // Reports that no thread could be started and drops the work it was given.
  start_thread_ = [](std::function<void()>) { return false; };
  auto github = flow();
  // The caller sees the failure as busy, yet the device and the active state must be taken back,
  // or the flow would refuse further actions for good.
  EXPECT_EQ(github->act(GitHubAccountAction::kConnect), std::unexpected(AccountError::kBusy));
  EXPECT_EQ(*github->act(GitHubAccountAction::kStatus),
            (GitHubAccountStatus{true, std::nullopt, std::nullopt, std::nullopt}));
  // Not active: disconnect is judged on the store, not refused as busy.
  EXPECT_EQ(github->act(GitHubAccountAction::kDisconnect, "ada"), std::unexpected(AccountError::kChanged));
}

}  // namespace
}  // namespace quillora::git::github_account
