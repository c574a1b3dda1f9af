#pragma once

// The git commands behind the real dispatcher over the headless backend.

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "commands_git/register.h"
#include "framework/headless/harness.h"
#include "session/session.h"
#include "unit/git/git_fixture.h"

namespace quillora::commands_git::testing_support {

namespace fs = std::filesystem;
using git::testing_support::GitFixture;

// Processes (other than this one) whose working folder lies in `folder`.
inline std::vector<std::string> processes_working_in(const fs::path& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    std::error_code gone;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
    if (gone) continue;
    const std::string text = cwd.string();
    if (text == folder.string() || text.starts_with(folder.string() + "/")) found.push_back(pid);
  }
  return found;
}

inline std::shared_ptr<const app::CommandBodies> git_bodies() {
  auto bodies = std::make_shared<app::CommandBodies>();
  auto installed = register_commands(*bodies);
  EXPECT_TRUE(installed) << installed.error();
  return bodies;
}

// The git commands behind the real dispatcher over the headless backend:
// "main" shows the start page, "document-1" a deck in a sub-folder of a
// repository with one commit and an edit, "document-2" a deck outside any
// repository.
class GitCommands : public GitFixture, public ::testing::Test {
 protected:
  GitCommands() : harness_(builder()) {
    harness_.start();
    // Blocking work goes to the runtime's blocking pool, as in the application.
    app().manage(app::AppRuntime{runtime_});
    app().emplace<app::Desktop>(std::unexpected(std::string("no launcher in tests")), recent::RecentList{}, std::nullopt,
                           std::nullopt, nullptr, nullptr);
    use_git(git().context);
    for (const char* label : {"main", "document-1", "document-2"}) {
      auto window = app().create_window({.label = label, .url = framework::WindowUrl::external("http://127.0.0.1:4100/")});
      EXPECT_TRUE(window) << window.error();
    }
    repo = init();
    write(repo, "talks/deck.vexa", "+++\n[title: One]\n");
    commit_all(repo, "first deck");
    write(repo, "talks/deck.vexa", "+++\n[title: Two]\n");
    show("document-1", repo / "talks/deck.vexa");
    show("document-2", temp.write_file("outside/deck.vexa", "+++\n"));
  }
  ~GitCommands() override { runtime_->shutdown(); }

  framework::AppHandle app() const { return harness_.app(); }
  // Registers the context git runs with, replacing an earlier one.
  void use_git(base::Context context) {
    if (auto* registered = app().try_state<base::Context>()) {
      *registered = std::move(context);
    } else {
      app().manage(std::move(context));
    }
  }
  void show(const std::string& label, const fs::path& document) {
    app().state<app::Desktop>().sessions.insert(
        label, session::Session(document, "http://127.0.0.1:4100/#vexa-session=", base::Child(), base::UniqueFd()));
  }

  framework::IpcAnswer call(const std::string& label, const std::string& command,
                            nlohmann::json args = nlohmann::json::object()) {
    auto pending = harness_.invoke(label, command, std::move(args));
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); })) << command << " never answered";
    return pending.answer();
  }

  framework::AppBuilder builder() {
    framework::AppBuilder out(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    out.invoke_handler(app::command_handler(git_bodies(), runtime_));
    return out;
  }

  std::shared_ptr<base::Runtime> runtime_ = std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 1});
  framework::headless::Harness harness_;
  fs::path repo;
};

}  // namespace quillora::commands_git::testing_support
