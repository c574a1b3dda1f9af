/*
 * Drives desktop_install_update and desktop_restart_app through a headless application with two
 * windows. A good install tells the pages to hide, installs, sends the settled event, starts the
 * relaunch through sh and shuts the application down; the other tests break that chain at one step
 * and check what still happens. The updater is scripted and sh is a script that records its calls.
 * Tests change hand_over_ and sh before start(), which copies both into the application's state.
 */
#include <gtest/gtest.h>

#include "app/desktop.h"
#include "app/host_events.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "framework/headless/harness.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "updater/register.h"

namespace quillora::updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// An updater whose install and restart target are scripted.
class ScriptedInstall final : public app::UpdaterBackend {
 public:
  std::string_view name() const override { return "local-checkout"; }
  app::DesktopUpdateStatus check() override { return {}; }
  std::expected<app::DesktopUpdateStatus, std::string> install() override {
    // Counted before the throw, so an install that dies still counts as begun. A count of zero
    // therefore proves that install() was not entered.
    ++installs;
    if (throws) throw std::runtime_error("boom");
    return outcome;
  }
  std::expected<fs::path, std::string> restart_target() override { return target; }

  std::expected<app::DesktopUpdateStatus, std::string> outcome;
  // Starts out as an error, so a test that leaves it alone sees the refusal to restart.
  std::expected<fs::path, std::string> target = std::unexpected(std::string("No installed update is ready to restart."));
  bool throws = false;
  std::atomic<int> installs{0};
};

// The same record serves as the scripted outcome and as the expected answer, so a status changed
// on the way would show.
app::DesktopUpdateStatus ready() {
  return app::DesktopUpdateStatus{app::UpdatePhase::Ready, "0.1.0", "c1", "2026-01-02", "0.1.0", "c2", 0u,
                             std::nullopt, std::nullopt, "local-checkout"};
}

class InstallCommand : public ::testing::Test {
 protected:
  // Builds the application in the same order as a page would need it: handler and managed state
  // first, then the Desktop, then the windows, and last an open session for main.
  void start() {
    auto bodies = std::make_shared<app::CommandBodies>();
    ASSERT_TRUE(register_commands(*bodies));
    framework::AppBuilder builder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.invoke_handler(app::command_handler(bodies, runtime_));
    builder.manage(app::AppRuntime{runtime_});
    builder.manage(app::AppStop{});
    builder.manage(app::Timings{.page_hand_over = hand_over_});
    base::Context context;
    // The relaunch runs whatever this path names, so the tests can read its arguments without
    // starting a real application.
    context.tools.sh = sh.string();
    builder.manage(std::move(context));
    harness_.emplace(std::move(builder));
    harness_->start();
    // The updater is shared with the fixture, so a test can still read its install count after the
    // application has used it.
    harness_->app().emplace<app::Desktop>(std::unexpected(std::string("no launcher in tests")), recent::RecentList{},
                                     std::nullopt, std::nullopt, nullptr, updater);
    // Two windows show that the host events reach each page and not just the one that called.
    for (const char* label : {"main", "presenter-main"}) {
      ASSERT_TRUE(harness_->app().create_window({.label = label, .url = framework::WindowUrl::embedded("index.html")}));
    }
    // The session's file path has a space in it and comes back as an argument of the relaunch. The
    // default-made child and descriptor mean that no server process stands behind it.
    harness_->app().state<app::Desktop>().sessions.insert(
        "main", session::Session("/decks/my talk.vexa", "http://127.0.0.1:4100/#k", base::Child(), base::UniqueFd()));
  }
  // Shuts the runtime down before the harness and the other members are destroyed.
  ~InstallCommand() override { runtime_->shutdown(); }

  framework::IpcAnswer call(const std::string& command) {
    auto pending = harness_->invoke("main", command, nlohmann::json::object());
    EXPECT_TRUE(harness_->run_until([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }
  std::vector<std::string> evals(const char* label) const { return harness_->backend().evals(label); }
  bool quitting() const { return harness_->app().state<app::Desktop>().quitting.load(); }

  // Short enough to keep the tests quick, yet not zero, so the wait for the pages does take place;
  // AnswerBeforeExit covers zero.
  std::chrono::milliseconds hand_over_{20};
  test::TempHome temp;
  // Members are initialised in the order they are declared, so temp has to stay above this line,
  // which uses it.
  fs::path sh = test::write_standin(temp.path("tools"), "sh");
  std::shared_ptr<ScriptedInstall> updater = std::make_shared<ScriptedInstall>();
  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1});
  std::optional<framework::headless::Harness> harness_;
};

const std::string kPageHide(app::host_events::kPageHide);
const std::string kSettled(app::host_events::kUpdateSettled);

TEST_F(InstallCommand, AReadyInstallRelaunchesAndShutsDownInOrder) {
  updater->outcome = ready();
  updater->target = fs::path("/apps/Quillora.app");
  start();
  auto answer = call("desktop_install_update");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value, to_json(ready()));
  EXPECT_TRUE(quitting());
  // The script runs as a process of its own and may write its record after the command has
  // answered, so the test waits for it.
  ASSERT_TRUE(test::wait_for_standin_calls(temp.path("tools"), "sh", 1));
  const auto relaunch = test::standin_calls(temp.path("tools"), "sh").at(0);
  // Guards the indexes up to 5. Index 1 is the script text, which is not compared. After "sh -c
  // script" the next argument becomes $0, so the pid, the bundle and the deck arrive as $1, $2 and
  // $3, and the deck's space must not split it.
  ASSERT_GE(relaunch.argv.size(), 6u);
  EXPECT_EQ(relaunch.argv[0], "-c");
  EXPECT_EQ(relaunch.argv[2], "vexa-relaunch");
  EXPECT_EQ(relaunch.argv[3], std::to_string(::getpid()));
  EXPECT_EQ(relaunch.argv[4], "/apps/Quillora.app");
  EXPECT_EQ(relaunch.argv[5], "/decks/my talk.vexa");

  EXPECT_TRUE(harness_->run_until([&] { return harness_->ended(); })) << "the application never exited";
  EXPECT_EQ(harness_->exit_code(), 0);
  // Shutting down has already taken out the session that start() put in.
  EXPECT_TRUE(harness_->app().state<app::Desktop>().sessions.take_all().empty());
  // The first hide comes before the install, the settled event follows its result, and the second
  // hide belongs to the shutdown.
  EXPECT_EQ(evals("main"), (std::vector<std::string>{kPageHide, kSettled, kPageHide}));
  EXPECT_EQ(evals("presenter-main"), (std::vector<std::string>{kPageHide, kSettled, kPageHide}));
}

// Without a hand-over the shutdown has nothing to wait for: the page must
// still hear the answer before the application ends.
class AnswerBeforeExit : public InstallCommand, public ::testing::WithParamInterface<const char*> {};

TEST_P(AnswerBeforeExit, EvenWithoutAHandOver) {
  updater->outcome = ready();
  updater->target = fs::path("/apps/Quillora.app");
  hand_over_ = std::chrono::milliseconds(0);
  start();
  // Both commands reach the same exit, but the restart takes just the target and makes no use of
  // the scripted outcome. If the application ended before the answer arrived, call() would report
  // it as never answered.
  auto answer = call(GetParam());
  EXPECT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(harness_->run_until([&] { return harness_->ended(); })) << "the application never exited";
  EXPECT_TRUE(test::wait_for_standin_calls(temp.path("tools"), "sh", 1));
}

INSTANTIATE_TEST_SUITE_P(RestartingCommands, AnswerBeforeExit,
                         ::testing::Values("desktop_install_update", "desktop_restart_app"));

TEST_F(InstallCommand, AFailedInstallSettlesThenRejects) {
  // An install that returns an error still settles the pages, so they can carry on, and its text
  // reaches the caller unchanged. There is no second hide because no shutdown follows.
  updater->outcome = std::unexpected(std::string("Build failed: desktop build failed"));
  start();
  auto answer = call("desktop_install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("Build failed: desktop build failed"));
  EXPECT_EQ(evals("main"), (std::vector<std::string>{kPageHide, kSettled}));
  EXPECT_FALSE(quitting());
}

TEST_F(InstallCommand, ARelaunchThatCannotStartIsReportedInTheReadyStatus) {
  updater->outcome = ready();
  updater->target = fs::path("/apps/Quillora.app");
  // No file is made at this path, so starting it fails with the system's "No such file or
  // directory". The install itself worked, so the command still succeeds: the phase stays ready,
  // the reason goes into the error field, and the application keeps running.
  sh = temp.path("tools/no-sh");
  start();
  auto answer = call("desktop_install_update");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["phase"], "ready");
  EXPECT_EQ(answer.value["error"], "Could not schedule application restart: No such file or directory");
  EXPECT_FALSE(quitting());
  EXPECT_FALSE(harness_->ended());
}

TEST_F(InstallCommand, AnInstallThatDiesSendsNoSettledEvent) {
  // A throw takes another way out than a returned error: the message gets the task prefix, and the
  // event list ends after the first hide.
  updater->throws = true;
  start();
  auto answer = call("desktop_install_update");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("Update install task failed: boom"));
  EXPECT_EQ(evals("main"), std::vector<std::string>{kPageHide});
}

TEST_F(InstallCommand, QuittingDuringTheFlushWaitInstallsNothing) {
  start();
  // The stop is requested before the command is invoked, so the wait that follows the hide event
  // is cut short and the command rejects before it reaches the updater.
  app::request_stop(harness_->app());
  auto answer = call("desktop_install_update");
  EXPECT_FALSE(answer.ok);
  ASSERT_TRUE(answer.value.is_string());
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("Flush wait interrupted: ")) << answer.value.dump();
  EXPECT_EQ(updater->installs.load(), 0);
}

// The refusal is the target's own error text, passed on as it is. Neither the quitting flag nor sh
// is touched, so a refused restart leaves the application as it was.
TEST_F(InstallCommand, RestartBeforeAnyInstallIsRefused) {
  start();
  auto answer = call("desktop_restart_app");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, Json("No installed update is ready to restart."));
  EXPECT_FALSE(quitting());
  EXPECT_TRUE(test::standin_calls(temp.path("tools"), "sh").empty());
}

}  // namespace
}  // namespace quillora::updater
