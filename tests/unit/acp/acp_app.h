#pragma once

// An application over the headless backend with the agent-panel and
// terminal commands behind the real dispatcher, a runtime, the application
// state, a terminal table whose login shell is real bash in a temporary
// HOME, and an agent host keeping its choice in that HOME. The stand-in
// agent runs as the custom agent (node and the script) or as "agy".

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "acp/commands.h"
#include "acp/register.h"
#include "acp_fixture.h"
#include "app/app_state.h"
#include "app/desktop.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "commands_terminal/register.h"
#include "commands_terminal/terminals.h"
#include "framework/headless/harness.h"
#include "session/session.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::acp::testing {

using namespace std::chrono_literals;
using framework::IpcAnswer;
using framework::WindowUrl;
using framework::headless::Harness;
using framework::headless::PendingCall;
using json = nlohmann::json;

inline constexpr const char* kNode = "/usr/bin/node";

inline std::string agent_script() { return std::string(QUILLORA_STANDINS_DIR) + "/acp-agent"; }

// Short enough for tests.
inline wire::Timeouts quick_timeouts() {
  wire::Timeouts timeouts;
  timeouts.handshake = 10s;
  timeouts.prompt_idle = 15s;
  timeouts.cancel_grace = 10s;
  timeouts.reap_grace = 300ms;
  return timeouts;
}

struct AppOptions {
  // The launcher `Desktop` holds; none: it could not be built.
  std::optional<::quillora::session::Launcher> launcher;
  std::size_t workers = 4;
  wire::Timeouts timeouts = quick_timeouts();
};

class AcpApp {
 public:
  explicit AcpApp(AppOptions options = {})
      : runtime_(std::make_shared<base::Runtime>(base::Runtime::Options{.workers = options.workers})),
        harness_(builder()) {
    harness_.start();
    std::expected<::quillora::session::Launcher, std::string> launcher = std::unexpected(std::string("no launcher in tests"));
    if (options.launcher) launcher = *options.launcher;
    app().emplace<app::Desktop>(std::move(launcher), recent::RecentList{}, std::nullopt, std::nullopt, nullptr, nullptr);
    app().emplace<app::MenuState>();
    app().manage(app::AppRuntime{runtime_});
    app().manage(commands_terminal::Terminals(shell_.context()));
    app().manage(commands::AcpHost(agent_dir(), options.timeouts));
  }

  ~AcpApp() {
    host().shutdown();
    app().state<commands_terminal::Terminals>().shutdown();
    runtime_->shutdown();
  }

  framework::AppHandle app() const { return harness_.app(); }
  commands::AcpHost& host() const { return app().state<commands::AcpHost>(); }
  Harness& harness() { return harness_; }
  framework::headless::HeadlessBackend& backend() { return harness_.backend(); }
  std::filesystem::path home() const { return shell_.home.home(); }
  std::filesystem::path agent_dir() const { return shell_.home.root() / "config" / "acp"; }
  std::filesystem::path log_path(const std::string& name = "agent") const {
    return shell_.home.root() / (name + ".log");
  }

  framework::Window open(const std::string& label, WindowUrl url = WindowUrl::embedded("index.html")) {
    auto window = app().create_window({.label = label, .url = std::move(url)});
    EXPECT_TRUE(window) << window.error();
    return *window;
  }

  // The stand-in agent as "agy" first on the login PATH.
  void install_agy() const {
    std::filesystem::create_symlink(agent_script(), shell_.bin / "agy");
  }

  // The stand-in as the custom agent, kept as chosen; `flags` go after the
  // log flag.
  void choose_standin(std::vector<std::string> flags = {}, const std::string& log = "agent") {
    std::vector<std::string> args{agent_script(), "--log", log_path(log).string()};
    args.insert(args.end(), flags.begin(), flags.end());
    auto kept = host().keep({agents::Choice::kCustom, agents::CustomAgent{kNode, std::move(args)}});
    ASSERT_TRUE(kept) << kept.error();
  }

  PendingCall start_call(const std::string& label, const std::string& command, json args = json::object()) {
    return harness_.invoke(label, command, std::move(args));
  }

  IpcAnswer settle(PendingCall& pending, std::chrono::milliseconds limit = 30s) {
    EXPECT_TRUE(harness_.run_until([&] { return pending.settled(); }, limit)) << "never answered";
    return pending.answer();
  }

  IpcAnswer call(const std::string& label, const std::string& command, json args = json::object(),
                 std::chrono::milliseconds limit = 30s) {
    PendingCall pending = start_call(label, command, std::move(args));
    return settle(pending, limit);
  }

  static IpcAnswer ok(nlohmann::ordered_json value) { return IpcAnswer{true, std::move(value)}; }
  static IpcAnswer error(const char* text) { return IpcAnswer{false, text}; }

  // A started session in `label`: its id and the id of its channel.
  struct Started {
    std::uint32_t id = 0;
    std::string channel;
    IpcAnswer answer;
  };
  Started start(const std::string& label) {
    Started started;
    started.channel = harness_.create_channel(label);
    started.answer = call(label, "acp_start", {{"events", started.channel}});
    if (started.answer.ok) started.id = started.answer.value["id"].get<std::uint32_t>();
    return started;
  }

  std::vector<nlohmann::ordered_json> events(const std::string& label, const std::string& channel) const {
    return harness_.channel_messages(label, channel);
  }

  // Pumps until an event of `kind` arrived on the channel; the first one.
  std::optional<nlohmann::ordered_json> wait_event(const std::string& label, const std::string& channel,
                                                   const std::string& kind, std::chrono::milliseconds limit = 30s) {
    std::optional<nlohmann::ordered_json> found;
    harness_.run_until(
        [&] {
          for (const auto& event : events(label, channel)) {
            if (event["kind"] == kind) {
              found = event;
              return true;
            }
          }
          return false;
        },
        limit);
    return found;
  }

  // The agent's own report of its folder, PATH, arguments and MCP servers.
  std::optional<json> report(const std::string& label, const std::string& channel) {
    auto text = wait_event(label, channel, "text");
    if (!text) return std::nullopt;
    auto parsed = json::parse((*text)["text"].get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }

  // The lines the stand-in `name` received; its first line is "pid N".
  std::vector<std::string> log(const std::string& name = "agent") const {
    std::ifstream in(log_path(name));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Every pid the stand-in logging to `name` ever had (one per start).
  std::vector<pid_t> pids(const std::string& name = "agent") const {
    std::vector<pid_t> found;
    for (const auto& line : log(name)) {
      if (line.starts_with("pid ")) found.push_back(std::stoi(line.substr(4)));
    }
    return found;
  }

  bool logged(const std::string& text, const std::string& name = "agent") {
    return harness_.run_until(
        [&] {
          for (const auto& line : log(name)) {
            if (line.find(text) != std::string::npos) return true;
          }
          return false;
        },
        30s);
  }

  ::quillora::test::ShellHome shell_;
  std::shared_ptr<base::Runtime> runtime_;

 private:
  framework::AppBuilder builder() {
    auto bodies = std::make_shared<app::CommandBodies>();
    auto terminal = commands_terminal::register_commands(*bodies);
    EXPECT_TRUE(terminal) << terminal.error();
    auto agent = acp::register_commands(*bodies);
    EXPECT_TRUE(agent) << agent.error();
    framework::AppBuilder out(framework::AppConfig{"com.example.test", "Test", "1.0", std::nullopt});
    out.invoke_handler(app::command_handler(bodies, runtime_));
    return out;
  }

  Harness harness_;
};

}  // namespace quillora::acp::testing
