/*
 * Drives desktop_check_update through a headless application, from the page's call to the JSON
 * answer. The fixture registers the command bodies, starts the harness, installs a Desktop that
 * holds the scripted updater and opens the main window. A test must run start() before call(),
 * because start() fills the harness that call() uses.
 */
#include <gtest/gtest.h>

#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "framework/headless/harness.h"
#include "updater/register.h"

namespace quillora::updater {
namespace {

using Json = nlohmann::ordered_json;

// An updater whose check is scripted, so the command's own part shows.
class ScriptedUpdater final : public app::UpdaterBackend {
 public:
  // The check is a callable, so one test can return a status and another can throw from the same
  // place.
  explicit ScriptedUpdater(std::function<app::DesktopUpdateStatus()> check) : check_(std::move(check)) {}
  std::string_view name() const override { return "local-checkout"; }
  app::DesktopUpdateStatus check() override { return check_(); }
  std::expected<app::DesktopUpdateStatus, std::string> install() override { return std::unexpected("not scripted"); }
  std::expected<std::filesystem::path, std::string> restart_target() override {
    return std::unexpected("not scripted");
  }

 private:
  std::function<app::DesktopUpdateStatus()> check_;
};

class UpdateCommands : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros need that. The bodies are registered before the
  // handler is built from them, and the Desktop with its updater is in place before a window
  // exists that could invoke a command.
  void start(std::shared_ptr<app::UpdaterBackend> updater) {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(*bodies);
    ASSERT_TRUE(installed) << installed.error();
    framework::AppBuilder builder(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    builder.invoke_handler(app::command_handler(bodies, runtime_));
    builder.manage(app::AppRuntime{runtime_});
    harness_.emplace(std::move(builder));
    harness_->start();
    harness_->app().emplace<app::Desktop>(std::unexpected(std::string("no launcher in tests")), recent::RecentList{},
                                     std::nullopt, std::nullopt, nullptr, std::move(updater));
    ASSERT_TRUE(harness_->app().create_window({.label = "main", .url = framework::WindowUrl::embedded("index.html")}));
  }
  // The destructor body runs before the members are destroyed, so the runtime is shut down while
  // the harness still exists.
  ~UpdateCommands() override { runtime_->shutdown(); }

  // The invoke gives back a pending answer, and the harness has to keep running until it settles.
  // A command that does not answer fails here with its name.
  framework::IpcAnswer call(const std::string& command) {
    auto pending = harness_->invoke("main", command, nlohmann::json::object());
    EXPECT_TRUE(harness_->run_until([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }

  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1});
  std::optional<framework::headless::Harness> harness_;
};

TEST_F(UpdateCommands, TheCheckAnswersWithTheStatusRecord) {
  app::DesktopUpdateStatus available{app::UpdatePhase::Available, "0.1.0", "c1", "2026-01-02", "0.1.0", "c2", 1u,
                                std::nullopt, std::nullopt, "local-checkout"};
  // The lambda reads the local status by reference, which works because the check runs while this
  // test body is still waiting in call().
  start(std::make_shared<ScriptedUpdater>([&] { return available; }));
  auto answer = call("desktop_check_update");
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  // Comparing the dumped text pins the key names and their order as well as the values. It also
  // shows that empty optionals are sent as null and not left out.
  EXPECT_EQ(answer.value.dump(),
            R"({"phase":"available","currentVersion":"0.1.0","currentSha":"c1","currentDate":"2026-01-02",)"
            R"("latestVersion":"0.1.0","latestSha":"c2","commitsBehind":1,"progress":null,"error":null,)"
            R"("backend":"local-checkout"})");
}

TEST_F(UpdateCommands, ACheckThatDiesRejectsWithTheTaskText) {
  // The return type is spelled out because a lambda that just throws would be deduced as void and
  // would not fit the updater's callable.
  start(std::make_shared<ScriptedUpdater>([]() -> app::DesktopUpdateStatus { throw std::runtime_error("boom"); }));
  auto answer = call("desktop_check_update");
  EXPECT_FALSE(answer.ok);
  ASSERT_TRUE(answer.value.is_string());
  // The prefix and the exception's text are checked apart, so whatever stands between them may
  // change.
  EXPECT_TRUE(answer.value.get<std::string>().starts_with("Update check task failed: ")) << answer.value.dump();
  EXPECT_NE(answer.value.get<std::string>().find("boom"), std::string::npos) << answer.value.dump();
}

}  // namespace
}  // namespace quillora::updater
