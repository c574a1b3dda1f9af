#pragma once

// What the tests of running terminal sessions share: a session started on a
// real or stand-in shell with the page's channel recorded, typed input and
// the launch of the stand-in agent tool.

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "terminal/agents.h"
#include "terminal/process.h"
#include "terminal/pty_session.h"
#include "unit/terminal/terminal_fixture.h"

namespace quillora::test {

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

inline terminal::WriteRequest typed(std::string_view text) { return terminal::WriteRequest{bytes_of(text)}; }

inline bool installed(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

// The name of a row of a table, as the test's name shows it.
template <typename Row>
std::string row_name(const testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// "bash" for "/bin/bash": the name of a row of a table by shell.
inline std::string shell_name(const testing::TestParamInfo<std::string>& info) {
  return std::filesystem::path(info.param).filename().string();
}

struct Running {
  RecordedChannel page;
  std::unique_ptr<terminal::PtySession> session;
};

inline Running start(const base::Context& context, const std::filesystem::path& folder,
                     terminal::WindowSize size = {24, 80}, terminal::SessionTimings timings = {}) {
  Running running;
  auto session = terminal::PtySession::open(7, folder, size, running.page.channel, context, timings);
  EXPECT_TRUE(session.has_value()) << session.error();
  if (session) running.session = std::move(*session);
  return running;
}

// `program` as the login shell, set up by typing `setup`: it has run once
// this returns.
inline Running start_ready(const ShellHome& shell, const std::string& program, const std::string& setup,
                           terminal::SessionTimings timings = {}) {
  Running running = start(shell.context(program), shell.home.home(), {24, 80}, timings);
  if (!running.session) return running;
  EXPECT_TRUE(running.session->request(typed(setup + "echo $((6*7))-ready\r")));
  EXPECT_TRUE(running.page.link->wait_for_text("42-ready")) << running.page.link->output();
  return running;
}

// The launch of the stand-in "claude" in `folder`; its reply.
inline std::shared_ptr<terminal::LaunchReply> launch_in(terminal::PtySession& session,
                                                        const std::filesystem::path& folder) {
  auto line = terminal::agents::launch_line(folder.string(), terminal::agents::AgentCli::kClaude);
  EXPECT_TRUE(line.has_value());
  if (!line) return std::make_shared<terminal::LaunchReply>();  // never answered: "busy"
  auto reply = session.launch(*line);
  EXPECT_TRUE(reply.has_value());
  return reply ? *reply : std::make_shared<terminal::LaunchReply>();
}

// Waits until the session's shell sleeps on its terminal, as it does at its
// prompt between keys: a launch then comes as a person's click does, not
// in the instant the shell is still drawing its line.
inline bool wait_until_reading(const terminal::PtySession& session) {
  return eventually([&] {
    // Looked up each time: zsh points its input elsewhere for a moment now
    // and then.
    std::error_code error;
    const auto terminal = std::filesystem::read_symlink(fmt::format("/proc/{}/fd/0", session.pid()), error);
    return !error &&
           terminal::process::input_wait(session.pid(), terminal.string()) == terminal::process::InputWait::kWaiting;
  });
}

inline base::Context standin(const ShellHome& shell, std::string mode,
                             std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.emplace_back("STANDIN_MODE", std::move(mode));
  extra.emplace_back("STANDIN_RECORD", shell.home.path("record").string());
  return shell.context(pty_standin(), extra);
}

}  // namespace quillora::test
