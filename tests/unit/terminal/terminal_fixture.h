#pragma once

// What the terminal tests share: a channel the test reads (and can hold,
// as a page that evaluates slowly), the session's processes as /proc shows
// them, and contexts whose shell is real bash or a stand-in.

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/tools.h"
#include "base/wake_fd.h"
#include "framework/core/ipc.h"
#include "framework/core/page_value.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/standin.h"
#include "support/temp_home.h"
#include "terminal/process.h"

namespace quillora::test {

// The page's end of a terminal channel.
class RecordingLink final : public framework::ChannelLink {
 public:
  bool post(nlohmann::ordered_json message) override;
  [[nodiscard]] bool open() const override;
  [[nodiscard]] std::size_t undelivered() const override;
  // Readable once the page takes a held message or goes.
  int watch_progress() override;

  // While held, messages wait unseen and count as undelivered.
  void hold();
  void release();
  // The page takes the oldest held message and goes on holding.
  void release_one();
  // The page goes away: every later post fails.
  void close();

  // The delivered messages, in order.
  [[nodiscard]] std::vector<nlohmann::ordered_json> messages() const;
  // The bytes of every delivered "output" event, joined.
  [[nodiscard]] std::string output() const;
  // The code of the delivered "exit" event.
  [[nodiscard]] std::optional<std::uint32_t> exit_code() const;
  // The most messages ever waiting at once while held.
  [[nodiscard]] std::size_t peak_undelivered() const;

  // Waits until `done(output())` holds; false after `timeout`.
  bool wait_for_output(const std::function<bool(const std::string&)>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool wait_for_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::ordered_json> delivered_;
  std::vector<nlohmann::ordered_json> held_;
  std::size_t peak_ = 0;
  bool holding_ = false;
  bool open_ = true;
  base::WakeFd progress_;
};

// A channel over a new RecordingLink.
struct RecordedChannel {
  std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
  framework::Channel channel{"ipc-channel:1", link};
};

// Processes of the session led by `leader` that are alive (not zombies),
// the leader included.
std::vector<pid_t> live_session_processes(pid_t leader);
// True when the foreground process group of `shell`'s terminal is the
// shell's own: bash has taken its terminal back after a job.
bool shell_in_foreground(pid_t shell);

// A temporary HOME for a real login shell (bash, sh or zsh): its profile
// puts `bin` (below the temporary folder) first on the login PATH, after
// /etc/profile has set PATH afresh. The context runs `shell` from the home
// folder.
struct ShellHome {
  TempHome home;
  std::filesystem::path bin = home.make_dir("bin");

  ShellHome();
  [[nodiscard]] base::Context context(const std::string& shell = "/bin/bash",
                                      const std::vector<std::pair<std::string, std::string>>& extra = {}) const;
  // The stand-in agent tool linked into `bin` as `name`: it prints
  // "<name>-in:<folder>".
  void add_tool(const std::string& name) const;
  // Appends `text` to a start-up file below the home folder (`.profile`),
  // which the home may not have yet.
  void add_to_startup_file(const std::string& file, const std::string& text) const;
};

// The stand-in shell for exact pseudo-terminal cases.
std::string pty_standin();
std::string probe_standin();

// ---- inline definitions ----

inline bool RecordingLink::post(nlohmann::ordered_json message) {
  // Recorded as the page receives it.
  message = framework::page_value(std::move(message));
  {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    if (holding_) {
      held_.push_back(std::move(message));
      peak_ = std::max(peak_, held_.size());
    } else {
      delivered_.push_back(std::move(message));
    }
  }
  changed_.notify_all();
  return true;
}

inline bool RecordingLink::open() const {
  std::lock_guard lock(mutex_);
  return open_;
}

inline std::size_t RecordingLink::undelivered() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

inline int RecordingLink::watch_progress() {
  progress_.clear();
  return progress_.fd();
}

inline void RecordingLink::hold() {
  std::lock_guard lock(mutex_);
  holding_ = true;
}

inline void RecordingLink::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (auto& message : held_) delivered_.push_back(std::move(message));
    held_.clear();
  }
  changed_.notify_all();
  progress_.signal();
}

inline void RecordingLink::release_one() {
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return;
    delivered_.push_back(std::move(held_.front()));
    held_.erase(held_.begin());
  }
  changed_.notify_all();
  progress_.signal();
}

inline void RecordingLink::close() {
  {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  progress_.signal();
}

inline std::vector<nlohmann::ordered_json> RecordingLink::messages() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

inline std::string RecordingLink::output() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& message : delivered_) {
    if (message.value("kind", "") != "output") continue;
    for (const auto& byte : message["bytes"]) text += static_cast<char>(byte.get<std::uint8_t>());
  }
  return text;
}

inline std::optional<std::uint32_t> RecordingLink::exit_code() const {
  std::lock_guard lock(mutex_);
  for (const auto& message : delivered_) {
    if (message.value("kind", "") == "exit") return message["code"].get<std::uint32_t>();
  }
  return std::nullopt;
}

inline std::size_t RecordingLink::peak_undelivered() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

inline bool RecordingLink::wait_for_output(const std::function<bool(const std::string&)>& done,
                                           std::chrono::milliseconds timeout) {
  return eventually([&] { return done(output()); }, timeout);
}

inline bool RecordingLink::wait_for_text(const std::string& text, std::chrono::milliseconds timeout) {
  return wait_for_output([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeout);
}

inline bool RecordingLink::wait_for_exit(std::chrono::milliseconds timeout) {
  return eventually([&] { return exit_code().has_value(); }, timeout);
}

inline bool shell_in_foreground(pid_t shell) {
  std::ifstream stat(fmt::format("/proc/{}/stat", shell));
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos) return false;
  // After the name: state ppid pgrp session tty_nr tpgid.
  std::istringstream fields(line.substr(close + 1));
  std::string state;
  long ppid = 0, group = 0, session = 0, tty = 0, foreground = 0;
  fields >> state >> ppid >> group >> session >> tty >> foreground;
  return fields && foreground == shell;
}

inline std::vector<pid_t> live_session_processes(pid_t leader) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (::getsid(pid) == leader && !process_gone(pid)) found.push_back(pid);
  }
  return found;
}

inline ShellHome::ShellHome() {
  const std::string path = fmt::format("export PATH={}:\"$PATH\"\n", shell_quote(bin.string()));
  // What bash, sh (dash) and zsh read as login shells.
  for (const char* profile : {"home/.bash_profile", "home/.profile", "home/.zprofile"}) home.write_file(profile, path);
  // Without one, zsh asks its new-user questions instead of its prompt.
  home.write_file("home/.zshrc", "");
}

inline base::Context ShellHome::context(const std::string& shell,
                                        const std::vector<std::pair<std::string, std::string>>& extra) const {
  base::Context context;
  context.environment = home.environment();
  context.environment.set("SHELL", shell);
  // The session's own temporary files (its shell's prompt hooks) too.
  context.environment.set("TMPDIR", home.root().string());
  for (const auto& [name, value] : extra) context.environment.set(name, value);
  return context;
}

inline void ShellHome::add_tool(const std::string& name) const {
  std::filesystem::create_symlink(std::string(QUILLORA_STANDINS_DIR) + "/agent-cli", bin / name);
}

inline void ShellHome::add_to_startup_file(const std::string& file, const std::string& text) const {
  const std::string below_home = "home/" + file;
  const bool had = std::filesystem::exists(home.path(below_home));
  home.write_file(below_home, (had ? home.read_file(below_home) : std::string()) + text);
}

inline std::string pty_standin() { return std::string(QUILLORA_STANDINS_DIR) + "/pty-shell"; }
inline std::string probe_standin() { return std::string(QUILLORA_STANDINS_DIR) + "/login-shell-scripted"; }

}  // namespace quillora::test
