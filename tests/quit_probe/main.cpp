// Quits the way the application does while three kinds of work still wait:
// a dialog nobody answers, a child that ignores SIGTERM (with a grandchild),
// and a read from a pipe that never delivers and takes no stop token.
//
//   quit_probe <ids-file> <shutdown bound in ms>
// Writes "<child pid> <grandchild pid>" to <ids-file>, prints "ready" once
// all three wait, quits when its stdin ends, and exits 0.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <latch>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "base/process.h"
#include "base/runtime.h"
#include "framework/core/dialogs.h"

namespace {

using namespace quillora;

// A dialog that stays open until the application ends.
class UnansweredDialogs final : public framework::DialogService {
 public:
  void show_message(framework::MessageDialog, Confirmed done) override { keep(std::move(done)); }
  void pick_file(framework::FileDialog, Picked done) override { keep(std::move(done)); }
  void pick_folder(framework::FileDialog, Picked done) override { keep(std::move(done)); }
  void save_file(framework::FileDialog, Picked done) override { keep(std::move(done)); }
  std::latch shown{1};

 private:
  template <class Done>
  void keep(Done done) {
    // Kept, never called: an answer that does not come.
    std::lock_guard lock(mutex_);
    kept_.emplace_back([done = std::move(done)] {});
    shown.count_down();
  }
  std::mutex mutex_;
  std::vector<std::function<void()>> kept_;
};

bool wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 2000; ++i) {
    std::error_code error;
    if (std::filesystem::file_size(path, error) > 0 && !error) return true;
    ::usleep(5000);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::filesystem::path ids = argv[1];
  const std::chrono::milliseconds bound{std::stol(argv[2])};
  base::ignore_sigpipe();
  std::stop_source stop;
  auto runtime = std::make_shared<base::Runtime>(base::Runtime::Options{.stop = stop, .shutdown_bound = bound});
  auto dialogs = std::make_shared<UnansweredDialogs>();

  (void)runtime->spawn_blocking([dialogs, token = runtime->stop_token()] {
    (void)framework::blocking_save_file(*dialogs, framework::FileDialog{}, token);
  });
  (void)runtime->spawn_blocking([ids, token = runtime->stop_token()] {
    base::Command command("/bin/sh", {"-c", "trap '' TERM; sleep 300 & echo $$ $! > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; wait",
                                      ids.string()});
    (void)base::run(command, {.stop = token});
  });
  auto pipe_ready = std::make_shared<std::latch>(1);
  (void)runtime->spawn_blocking([pipe_ready] {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pipe_ready->count_down();
    char byte;
    (void)::read(fds[0], &byte, 1);  // nobody writes, and nothing closes it
  });

  dialogs->shown.wait();
  pipe_ready->wait();
  if (!wait_for_file(ids)) return 3;
  std::cout << "ready" << std::endl;

  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  // The application's order: the stop first, then the bounded shutdown.
  stop.request_stop();
  runtime->shutdown();
  return 0;
}
