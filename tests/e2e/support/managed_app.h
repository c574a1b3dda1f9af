#pragma once

// The real application under Xvfb with a window manager (openbox), for
// tests that work its windows and native dialogs as a person would: find a
// window by title, raise it, press keys and click in it.
#ifdef QUILLORA_E2E_APP

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "app_fixture.h"
#include "support/eventually.h"

namespace quillora::e2e {

class ManagedAppUnderXvfb : public AppUnderXvfb {
 protected:
  void SetUp() override {
    AppUnderXvfb::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto manager = base::spawn(
        base::Command("openbox", {"--sm-disable"}).env_base(home_.environment()).env_set("DISPLAY", xvfb_->display()));
    ASSERT_TRUE(manager.has_value()) << manager.error().text;
    manager_.emplace(std::move(*manager));
  }
  void TearDown() override {
    AppUnderXvfb::TearDown();
    if (manager_) (void)manager_->stop(test::kStopGrace);
  }

  // The X window id of each managed window with `title`.
  std::vector<std::string> windows_titled(const std::string& title) {
    std::vector<std::string> out;
    std::istringstream lines(x_tool("wmctrl", {"-l"}).value_or(""));
    for (std::string line; std::getline(lines, line);) {
      // "<id> <desktop> <host> <title>"
      std::istringstream fields(line);
      std::string id, desktop, host, shown;
      fields >> id >> desktop >> host;
      std::getline(fields >> std::ws, shown);
      if (shown == title) out.push_back(id);
    }
    return out;
  }

  bool fullscreen(const std::string& title) {
    const auto state = x_tool("xprop", {"-name", title, "_NET_WM_STATE"});
    return state && state->find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
  }

  // Polls `done` within the patience; false when the application ended
  // first or the patience ran out, which prints the application's state.
  bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = test::kPatience) {
    bool ended = false;
    test::Patience patience(limit);
    const bool held = test::eventually(
        [&] {
          if (done()) return true;
          ended = app_->try_wait().has_value();
          return ended;
        },
        patience);
    if (!held) print_state("a condition of the test (its failure says which)", patience);
    return held && !ended;
  }

  // Where window `id` sits on the screen and its size: x, y, width, height.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::optional<Geometry> geometry(const std::string& id) {
    const auto info = x_tool("xwininfo", {"-id", id});
    if (!info) return std::nullopt;
    auto field = [&](const std::string& name) -> std::optional<int> {
      const auto at = info->find(name);
      if (at == std::string::npos) return std::nullopt;
      return std::stoi(info->substr(at + name.size()));
    };
    auto x = field("Absolute upper-left X:"), y = field("Absolute upper-left Y:");
    auto width = field("Width:"), height = field("Height:");
    if (!x || !y || !width || !height) return std::nullopt;
    return Geometry{*x, *y, *width, *height};
  }

  // GTK's criticals made fatal and glibc's heap checks on, for a run that
  // must show no memory fault.
  static Env strict_checks() {
    Env checks{{"G_DEBUG", "fatal-criticals"}, {"MALLOC_CHECK_", "3"}};
    if (std::filesystem::exists("/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0")) {
      checks.emplace_back("LD_PRELOAD", "libc_malloc_debug.so.0");
      checks.emplace_back("GLIBC_TUNABLES", "glibc.malloc.check=3");
    }
    return checks;
  }

  std::optional<base::Child> manager_;
};

}  // namespace quillora::e2e

#endif
