/*
 * Commands travel from the harness through the handler made in builder() to the registered bodies,
 * and come back as an answer or as channel messages. Tests see these by running the harness loop,
 * which call() and wait_for_text() do until their condition holds or the time limit ends. The
 * table, the desktop state and the runtime are added to the application in the constructor, before
 * a test can send its first command.
 */
#pragma once

// An application over the headless backend with the terminal commands
// behind the real dispatcher, a runtime, the application state and a
// terminal table whose shell is real bash in a temporary HOME.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>

#include "commands_terminal/register.h"
#include "commands_terminal/terminals.h"
#include "framework/headless/harness.h"
#include "session/session.h"
#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::commands_terminal::testing {

using namespace std::chrono_literals;
using framework::IpcAnswer;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;

inline constexpr const char* kSessionPage = "http://127.0.0.1:41000/?deck=1#vexa-session=k";

class TerminalApp : public ::testing::Test {
 public:
  // builder() runs while harness_ is being initialised and uses runtime_, so runtime_ must stay
  // declared before it. The test on waiting commands relies on the four workers: with more than
  // six it would prove nothing.
  TerminalApp() : runtime_(std::make_shared<base::Runtime>(base::Runtime::Options{.workers = 4})), harness_(builder()) {
    harness_.start();
    app().emplace<app::Desktop>(std::unexpected(std::string("no launcher in tests")), recent::RecentList{}, std::nullopt,
                           std::nullopt, nullptr, nullptr);
    app().manage(app::AppRuntime{runtime_});
    app().manage(Terminals(shell_.context()));
  }

  // The shells end first and then the runtime, both before the members are destroyed, so the
  // temporary HOME still exists while bash exits.
  ~TerminalApp() override {
    terminals().shutdown();
    runtime_->shutdown();
  }

  framework::AppHandle app() const { return harness_.app(); }
  app::Desktop& desktop() const { return app().state<app::Desktop>(); }
  Terminals& terminals() const { return app().state<Terminals>(); }

  framework::Window open(const std::string& label, WindowUrl url = WindowUrl::embedded("index.html")) {
    auto window = app().create_window({.label = label, .url = std::move(url)});
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  // A running session host entry for `label` whose document is `document`.
  void give_document(const std::string& label, const std::filesystem::path& document,
                     std::string url = kSessionPage) {
    // A sleeping process acts as the live host, because a session whose child has ended is refused
    // a terminal.
    base::Command sleeper("/bin/sleep", {"30"});
    auto child = base::spawn(sleeper);
    ASSERT_TRUE(child.has_value());
    desktop().sessions.insert(label, session::Session(document, std::move(url), std::move(*child), base::UniqueFd()));
  }

  PendingCall start_call(const std::string& label, const std::string& command,
                         nlohmann::json args = nlohmann::json::object()) {
    return harness_.invoke(label, command, std::move(args));
  }

  IpcAnswer call(const std::string& label, const std::string& command, nlohmann::json args = nlohmann::json::object(),
                 std::chrono::milliseconds limit = 30s) {
    PendingCall pending = start_call(label, command, std::move(args));
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); }, limit)) << command << " never answered";
    return pending.answer();
  }

  static IpcAnswer ok(nlohmann::ordered_json value) { return IpcAnswer{true, std::move(value)}; }
  static IpcAnswer error(const char* text) { return IpcAnswer{false, text}; }

  // Starts a terminal in `label`; its channel's id is `channel`.
  std::uint32_t spawn(const std::string& label, std::string& channel, int columns = 80, int rows = 24) {
    // The channel must exist first, since its id is an argument of the command. A failed spawn
    // returns 0, which is also the first valid id, so the recorded failure is what tells the two
    // apart.
    channel = harness_.create_channel(label);
    auto answer = call(label, "terminal_spawn", {{"columns", columns}, {"rows", rows}, {"events", channel}});
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.ok ? answer.value.get<std::uint32_t>() : 0;
  }

  IpcAnswer type(const std::string& label, std::uint32_t id, std::string_view text) {
    // The text goes out as numbers, so control bytes pass unchanged: "A" and a return become [65,
    // 13].
    return call(label, "terminal_write", {{"id", id}, {"bytes", std::vector<std::uint8_t>(text.begin(), text.end())}});
  }

  // The output bytes the page received on `channel`, joined.
  std::string output(const std::string& label, const std::string& channel) const {
    // Joining lets a search find text that was split over two messages, such as "42-" and "done".
    // Messages of other kinds, like exit, are skipped.
    std::string text;
    for (const auto& message : harness_.channel_messages(label, channel)) {
      if (message["kind"] != "output") continue;
      for (const auto& byte : message["bytes"]) text += static_cast<char>(byte.get<int>());
    }
    return text;
  }

  bool wait_for_text(const std::string& label, const std::string& channel, const std::string& text,
                     std::chrono::milliseconds limit = 30s) {
    // The search covers the channel from its start, so text from an earlier command counts too. A
    // second wait needs a marker of its own.
    return harness_.run_until([&] { return output(label, channel).find(text) != std::string::npos; }, limit);
  }

  // The shell's pid, as it prints it.
  pid_t shell_pid(const std::string& label, const std::string& channel, std::uint32_t id) {
    EXPECT_EQ(type(label, id, "echo \"$$:$((2+3))-pid\"\r"), ok(nullptr));
    EXPECT_TRUE(wait_for_text(label, channel, ":5-pid"));
    std::string out = output(label, channel);
    auto end = out.find(":5-pid");
    if (end == std::string::npos || end == 0) return -1;
    // Takes the digits just before the marker. In "x4242:5-pid" end is 5 and the last non-digit is
    // at 0, so start is 1 and the result is 4242. If digits reach back to the start of the text,
    // npos + 1 wraps to 0.
    auto start = out.find_last_not_of("0123456789", end - 1) + 1;
    return std::stoi(out.substr(start, end - start));
  }

  // True while a process named `name` runs in the session of `leader`.
  static bool running_in_session(pid_t leader, const std::string& name) {
    for (pid_t pid : test::live_session_processes(leader)) {
      std::ifstream comm(fmt::format("/proc/{}/comm", pid));
      // A process may end between the listing and this read; getline then fails and the process is
      // passed over. Linux cuts comm to 15 characters, so longer names do not match.
      std::string seen;
      if (std::getline(comm, seen) && seen == name) return true;
    }
    return false;
  }

  std::optional<nlohmann::ordered_json> last_message(const std::string& label, const std::string& channel) const {
    auto messages = harness_.channel_messages(label, channel);
    if (messages.empty()) return std::nullopt;
    return messages.back();
  }

  test::ShellHome shell_;
  std::shared_ptr<base::Runtime> runtime_;
  Harness harness_;

 private:
  framework::AppBuilder builder() {
    // Shared, because the handler still needs the bodies after this function has returned.
    auto bodies = std::make_shared<app::CommandBodies>();
    auto installed = register_commands(*bodies);
    EXPECT_TRUE(installed) << installed.error();
    framework::AppBuilder out(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    out.invoke_handler(app::command_handler(bodies, runtime_));
    return out;
  }
};

}  // namespace quillora::commands_terminal::testing
