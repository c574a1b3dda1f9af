#pragma once

#include <signal.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/launcher.h"
#include "support/eventually.h"
#include "support/temp_home.h"

namespace quillora::session::testing_support {

namespace fs = std::filesystem;

inline constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// True once `pid` has been reaped: a zombie still answers signal 0.
inline bool reaped(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

using test::eventually;

// Runs `work` on its own thread and waits for it at most `guard`. A guard
// against a hang, far above the time the work needs: the limits given to
// the code under test are set so high that only a hang reaches the guard.
template <typename T>
std::optional<T> within(std::chrono::seconds guard, std::function<T()> work) {
  auto result = std::make_shared<std::promise<T>>();
  auto future = result->get_future();
  std::thread([result, work = std::move(work)]() mutable { result->set_value(work()); }).detach();
  if (future.wait_for(guard) != std::future_status::ready) return std::nullopt;
  return future.get();
}

inline constexpr std::chrono::seconds kHangGuard{20};
// A limit no passing test ever reaches.
inline constexpr std::chrono::milliseconds kForever = std::chrono::hours(1);

// A session host stand-in from tests/standins run through /bin/sh, for a
// document in the test's temporary folder.
class HostTest : public testing::Test {
 protected:
  static Launcher launcher_for(std::string_view standin) {
    return Launcher{"/bin/sh", fs::path(QUILLORA_STANDINS_DIR) / standin, "/tool/bin/quillora"};
  }

  std::vector<std::string> lines_of(std::string_view suffix) const {
    std::vector<std::string> lines;
    std::ifstream in(document_.string() + std::string(suffix));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::vector<std::uint16_t> recorded_ports() const {
    std::vector<std::uint16_t> ports;
    for (const auto& line : lines_of(".ports")) ports.push_back(static_cast<std::uint16_t>(std::stoi(line)));
    return ports;
  }
  pid_t recorded_pid(std::string_view suffix = ".pid") const {
    const auto lines = lines_of(suffix);
    return lines.empty() ? 0 : static_cast<pid_t>(std::stol(lines.front()));
  }
  bool has_note(std::string_view suffix) const { return fs::exists(document_.string() + std::string(suffix)); }

  test::TempHome temp_;
  fs::path document_ = temp_.write_file("talk.vexa", "+++\n[title: Talk]\n");
};

}  // namespace quillora::session::testing_support
