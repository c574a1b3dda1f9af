#pragma once

// Runs the exchange against the shell stand-ins of tests/standins/speech-*,
// run by /bin/sh in place of Node and the tool script. A stand-in keeps
// what it records (its pid, argv, request) in the configuration folder.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "speech/speech.h"
#include "support/eventually.h"
#include "support/processes.h"
#include "support/temp_home.h"

namespace quillora::speech::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline fs::path standin(const std::string& name) { return fs::path(QUILLORA_STANDINS_DIR) / name; }

inline nlohmann::ordered_json code(const char* value) { return nlohmann::ordered_json{{"code", value}}; }

// A request id of the right form.
inline constexpr const char* kId = "8a3c1e52-7b4d-4f0e-9c2a-5d6e7f809a1b";

class EngineFolders {
 public:
  EngineFolders() {
    // As in the application: a write to an engine that is gone fails
    // instead of ending the test program.
    base::ignore_sigpipe();
    config_ = home_.make_dir("config");
    cache_ = home_.path("cache/speech-v1");  // never created by the exchange
  }

  Engine engine(const std::string& name) const { return Engine{"/bin/sh", standin(name), config_, cache_}; }

  bool recorded(const std::string& name) const { return fs::exists(config_ / name); }
  std::string record(const std::string& name) const { return home_.read_file(config_ / name); }
  void answer(const std::string& name, const std::string& content) const { home_.write_file(config_ / name, content); }

  // The pid the stand-in wrote, once it has written it.
  pid_t pid() const {
    std::string text = recorded("pid") ? record("pid") : "";
    return text.empty() ? -1 : std::stoi(text);
  }

  const fs::path& config() const { return config_; }
  const fs::path& cache() const { return cache_; }

 protected:
  test::TempHome home_;
  fs::path config_;
  fs::path cache_;
};

// True when no process with this pid exists any more, not even a zombie.
inline bool reaped(pid_t pid) {
  std::error_code ignored;
  return pid > 0 && !fs::exists(fs::path("/proc") / std::to_string(pid), ignored);
}

// Waits until a file appears (a stand-in got that far).
inline bool appears(const fs::path& path, std::chrono::milliseconds limit = 30s) {
  return test::eventually(
      [&] {
        std::error_code ignored;
        return fs::exists(path, ignored) && fs::file_size(path, ignored) > 0;
      },
      limit);
}

}  // namespace quillora::speech::testing
