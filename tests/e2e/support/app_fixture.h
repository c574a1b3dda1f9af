#pragma once

// The real application under its own Xvfb, with the scenario pages of
// app_pages/ served by the stand-in session host: a test starts it on decks
// and a start page, then reads what the page posted back.
#ifdef QUILLORA_E2E_APP

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "base/process.h"
#include "support/eventually.h"
#include "support/patience.h"
#include "support/temp_home.h"
#include "xvfb.h"

namespace quillora::e2e {

class AppUnderXvfb : public ::testing::Test {
 protected:
  using Env = std::vector<std::pair<std::string, std::string>>;

  void SetUp() override {
    auto program = find_xvfb();
    if (!program) GTEST_SKIP() << "Xvfb is not installed";
    auto server = Xvfb::start(*program);
    ASSERT_TRUE(server.has_value()) << server.error();
    xvfb_.emplace(std::move(*server));
    pages_ = home_.make_dir("pages");
    for (const auto& page : std::filesystem::directory_iterator(QUILLORA_E2E_APP_PAGES)) {
      std::filesystem::copy_file(page.path(), pages_ / page.path().filename());
    }
    home_.write_file(pages_ / "patience.js", test::patience_script());
  }

  std::filesystem::path deck(const std::string& name) {
    return home_.write_file("decks/" + name, "===\ntitle: " + name + "\n===\n[title: " + name + "]\n");
  }

  // Starts the application on `decks` with the scenario page `start`; the
  // native dialogs answer from `dialogs` (an empty text: real dialogs).
  void launch(const std::vector<std::filesystem::path>& decks, const std::string& start,
              const std::string& dialogs = "[]", const Env& extra_env = {}) {
    launch_program(QUILLORA_E2E_APP, decks, start, dialogs, extra_env);
  }

  // The same with another build of the application (an installed bundle).
  void launch_program(const std::filesystem::path& program, const std::vector<std::filesystem::path>& decks,
                      const std::string& start, const std::string& dialogs = "[]", const Env& extra_env = {}) {
    auto child = base::spawn(program_command(program, decks, start, dialogs, extra_env));
    ASSERT_TRUE(child.has_value()) << child.error().text;
    app_.emplace(std::move(*child));
  }

  // The command line `launch` starts.
  base::Command app_command(const std::vector<std::filesystem::path>& decks, const std::string& start,
                            const std::string& dialogs = "[]", const Env& extra_env = {}) {
    return program_command(QUILLORA_E2E_APP, decks, start, dialogs, extra_env);
  }

  // Unless `extra_env` or the launcher names a session bus, the application
  // finds none: every launch is an instance of its own, whatever bus the
  // test itself runs under.
  base::Command program_command(const std::filesystem::path& program, const std::vector<std::filesystem::path>& decks,
                                const std::string& start, const std::string& dialogs, const Env& extra_env) {
    std::vector<std::string> argv = launcher_;
    argv.push_back(program.string());
    for (const auto& path : decks) argv.push_back(path.string());
    base::Command command = base::Command::from_argv(std::move(argv));
    command.env_base(base::Environment::process())
        .env_set("HOME", home_.home().string())
        .env_set("DISPLAY", xvfb_->display())
        .env_set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.home() / "no-session-bus").string())
        .env_set("VEXA_STANDIN_PAGES", pages_.string())
        .env_set("VEXA_STANDIN_START", start)
        .env_remove("VEXA_REPO")
        .env_remove("VEXA_APP_MCP_DIR");
    // Without answers the real dialogs show, for a test that answers them
    // at the keyboard.
    if (dialogs.empty()) {
      command.env_remove("QUILLORA_TEST_DIALOG_ANSWERS");
    } else {
      command.env_set("QUILLORA_TEST_DIALOG_ANSWERS", dialogs);
    }
    for (const auto& [name, value] : extra_env) command.env_set(name, value);
    command.out = base::Stdio::null();
    command.err = base::Stdio::inherit();
    command.group = base::ProcessGroup::kNewGroup;
    return command;
  }

  // How far long work got, for a wait over it: a text that changes as the
  // work moves on. Each change restarts the wait's patience.
  using Progress = std::function<std::string()>;

  // The page's latest report `name` once `done` holds for it; nothing when
  // the patience runs out (counted from the last change of `progress`, when
  // given) or the application ends first, which it prints with the
  // application's state.
  std::optional<base::json> report(const std::string& name, const std::function<bool(const base::json&)>& done,
                                   std::chrono::seconds limit = test::kPatience, const Progress& progress = {}) {
    test::Patience patience(limit);
    for (;;) {
      if (auto parsed = last_report(name); parsed && done(*parsed)) return *parsed;
      if (app_) {
        if (auto ended = app_->try_wait()) {
          // The report's failure alone would not say that the application
          // is gone, nor how it ended.
          std::fprintf(stderr, "the application ended before the page reported %s: %s\n", name.c_str(),
                       ended->to_string().c_str());
          return std::nullopt;
        }
      }
      if (progress) patience.saw(progress());
      if (patience.ran_out()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    print_state("the page's report " + name, patience);
    return std::nullopt;
  }

  // How far the page said long work got: the value of `key` in its report
  // `name`, as it last posted it.
  Progress page_progress(std::string name, std::string key) const {
    return [this, name = std::move(name), key = std::move(key)] {
      const auto posted = last_report(name);
      return posted && posted->contains(key) ? (*posted)[key].dump() : std::string();
    };
  }

  // The first report `name` the page posted.
  std::optional<base::json> result(const std::string& name, std::chrono::seconds limit = test::kPatience) {
    return report(name, [](const base::json&) { return true; }, limit);
  }

  // The report `name` as the page last posted it, now; nothing when it has
  // posted none.
  std::optional<base::json> last_report(const std::string& name) const {
    auto text = base::read_file(pages_ / "results" / name);
    if (!text || text->empty()) return std::nullopt;
    auto parsed = base::parse_strict(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  // Every diagnostics record the application wrote, as text.
  std::string diagnostics_log() const {
    std::string all;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.home() / "Library", error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("diagnostics") && name.ends_with(".jsonl")) all += base::read_file(entry.path()).value_or("");
    }
    return all;
  }

  // What a wait that ran out of patience prints: what it waited for, the
  // last progress it saw, every report the page posted, and the
  // application's diagnostics log.
  void print_state(const std::string& waited_for, const test::Patience& patience) const {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(patience.limit()).count();
    std::string state = "waited " + std::to_string(seconds) + " s" + (patience.last() ? " without progress" : "") +
                        " for " + waited_for + "\n";
    if (patience.last()) state += "the last progress: " + *patience.last() + "\n";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(pages_ / "results", error)) {
      state += "the page's last report " + entry.path().filename().string() + ": " +
               base::read_file(entry.path()).value_or("<unreadable>") + "\n";
    }
    const std::string log = diagnostics_log();
    state += log.empty() ? "no diagnostics log\n" : "the diagnostics log:\n" + log;
    std::fprintf(stderr, "%s", state.c_str());
  }

  // A tool run against the test's display; its standard output.
  std::optional<std::string> x_tool(const std::string& program, std::vector<std::string> args) {
    base::Command command(program, std::move(args));
    command.env_base(home_.environment()).env_set("DISPLAY", xvfb_->display());
    base::RunOptions options;
    options.deadline = std::chrono::steady_clock::now() + test::kPatience;
    auto ran = base::run(command, options);
    if (!ran || !ran->status.success()) return std::nullopt;
    return ran->out;
  }

  // True once `done` holds, polling, within the patience; when it runs out,
  // prints the application's state.
  bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = test::kPatience) const {
    test::Patience patience(limit);
    if (test::eventually(done, patience)) return true;
    print_state("a condition of the test (its failure says which)", patience);
    return false;
  }

  // True when a process named `name` runs below the application (a child,
  // a grandchild, ...).
  bool running_below_app(const std::string& name) const {
    if (!app_) return false;
    // The state letter and the parent's pid.
    const auto stat_of = [](const std::string& pid) -> std::pair<std::string, std::string> {
      std::ifstream in("/proc/" + pid + "/stat");
      std::string line;
      if (!std::getline(in, line)) return {};
      const auto close = line.rfind(')');
      if (close == std::string::npos) return {};
      std::istringstream fields(line.substr(close + 1));
      std::string state, parent;
      fields >> state >> parent;
      return {state, parent};
    };
    const auto parent_of = [&](const std::string& pid) { return stat_of(pid).second; };
    const std::string app = std::to_string(app_->pid());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string pid = entry.path().filename().string();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream comm(entry.path() / "comm");
      std::string command;
      if (!std::getline(comm, command) || command != name || stat_of(pid).first == "Z") continue;
      for (std::string up = parent_of(pid); !up.empty() && up != "0" && up != "1"; up = parent_of(up)) {
        if (up == app) return true;
      }
    }
    return false;
  }

  // Lets the page's step `name` go on (it polls for the file).
  void next_step(const std::string& name) { home_.write_file(pages_ / ("step-" + name), "go"); }

  // An application still running ends as a user's session would end it:
  // SIGTERM first, so that it and any wrapper (the private keyring's) clean
  // up their folders, and SIGKILL only after the grace.
  void TearDown() override {
    if (app_ && !app_->try_wait()) (void)app_->stop(test::kStopGrace);
  }

  // Put before the application's path on its command line: a wrapper that
  // runs it (e.g. inside a private keyring).
  std::vector<std::string> launcher_;
  test::TempHome home_;
  std::optional<Xvfb> xvfb_;
  std::filesystem::path pages_;
  std::optional<base::Child> app_;
};

}  // namespace quillora::e2e

#endif
