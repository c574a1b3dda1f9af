#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/desktop.h"
#include "app/menu_refresh.h"
#include "app/timings.h"
#include "app/window_startup/window_startup.h"
#include "framework/headless/harness.h"
#include "open/sessions.h"
#include "session/launcher.h"
#include "shell/menu/refresh.h"
#include "support/temp_home.h"

namespace quillora::open::testing_support {

namespace fs = std::filesystem;

// A headless application with "main" on its home page, `Desktop` holding a
// launcher that runs the given stand-in session host, and the recent list
// and previews in the test's temporary folder.
class OpenScenario : public ::testing::Test {
 protected:
  explicit OpenScenario(std::string_view host = "session-host-serving", framework::CommandHandler commands = {})
      : launcher_(session::Launcher{"/bin/sh", fs::path(QUILLORA_STANDINS_DIR) / host,
                                    fs::path(QUILLORA_STANDINS_DIR) / "importer/quillora"}),
        harness_(builder(std::move(commands))) {}

  static framework::AppBuilder builder(framework::CommandHandler commands) {
    framework::AppBuilder built(framework::AppConfig{"com.quillora.test", "Quillora", "0", {}});
    if (commands) built.invoke_handler(std::move(commands));
    return built;
  }

  void SetUp() override {
    harness_.start();
    app().emplace<app::PendingOpens>();
    app().emplace<app::MenuState>();
    // The menu bar rebuild, as set-up registers it.
    app().manage(app::MenuRefresher{&shell::menu::refresh_menu});
    // The fallback reveal would race the scenarios; a page report is what
    // reveals windows here.
    app().manage(app::Timings{.reveal_fallback = std::chrono::hours(1)});
  }

  void TearDown() override {
    // Stop the hosts now rather than in the background after the test.
    if (auto* desktop = app().try_state<app::Desktop>()) {
      for (auto& [label, session] : desktop->sessions.take_all()) std::move(session).stop();
    }
  }

  framework::AppHandle app() const { return harness_.app(); }
  framework::headless::HeadlessBackend& backend() const { return harness_.backend(); }

  // Registers `Desktop` (set-up is over) and builds "main" on its home page.
  app::Desktop& set_up_desktop(std::optional<std::expected<session::Launcher, std::string>> launcher = std::nullopt) {
    app().emplace<app::Desktop>(launcher.value_or(launcher_), recent::RecentList{}, recent_file(), previews_dir(), nullptr,
                           nullptr);
    auto main = app::window_startup::build_main(app(), app::window_startup::Home{});
    EXPECT_TRUE(main.has_value()) << (main ? "" : main.error());
    return desktop();
  }
  app::Desktop& desktop() const { return app().state<app::Desktop>(); }

  fs::path recent_file() const { return temp_.path("config/recent.json"); }
  fs::path previews_dir() const { return temp_.path("cache/recent-previews"); }
  fs::path deck(const std::string& name) const { return temp_.write_file("decks/" + name, "+++\n[title: T]\n"); }

  // Runs `work` on a thread of its own while the test's thread serves as
  // the main thread; true when it finished in time.
  bool off_main(const std::function<void()>& work, std::chrono::seconds guard = std::chrono::seconds(30)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([work, done] {
      work();
      done->store(true);
    }).detach();
    return harness_.run_until([&] { return done->load(); }, guard);
  }
  bool until(const std::function<bool()>& done) { return harness_.run_until(done, std::chrono::seconds(30)); }

  std::optional<fs::path> shown_in(std::string_view label) { return sessions::document_of(desktop(), label); }
  std::vector<std::string> labels_with_sessions() {
    std::vector<std::string> labels;
    for (const auto& [label, path] : sessions::documents(desktop())) labels.push_back(label);
    return labels;
  }
  // The number of times a host was started for `document`.
  std::size_t host_starts(const fs::path& document) const {
    std::ifstream in(document.string() + ".ports");
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  }
  std::vector<framework::FileDialog> save_dialogs() const {
    std::vector<framework::FileDialog> shown;
    for (const auto& dialog : backend().dialogs_shown()) {
      if (dialog.kind == framework::headless::ShownDialog::Kind::SaveFile) shown.push_back(*dialog.file);
    }
    return shown;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> texts;
    for (const auto& shown : backend().dialogs_shown()) {
      if (shown.message) texts.push_back(shown.message->message);
    }
    return texts;
  }

  test::TempHome temp_;
  session::Launcher launcher_;
  framework::headless::Harness harness_;
};

}  // namespace quillora::open::testing_support
