/*
 * Turns the callback-style dialog service into calls that wait, and finishes a save dialog's
 * answer. Each blocking helper hands the service a callback and sleeps on state shared with it
 * until an answer, the callback's destruction or a stop ends the wait. The save path works without
 * waiting: it adds the extension, looks at the disk, and passes the outcome on through `done` or
 * `again`, after a question if one is needed.
 */
#include "framework/core/dialogs.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

namespace quillora::framework {

namespace {

// Waits for a dialog's answer; a service that drops the callback unanswered
// (the application is ending) or a stop counts as cancelled.
template <typename T, typename Show>
T wait_for(Show show, T cancelled, const std::stop_token& stop) {
  // Owned jointly by the waiter and the callback, so an answer that comes after a stop has ended
  // the wait still writes to live memory.
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any answered;
    std::optional<T> answer;
    bool gone = false;  // dropped unanswered
  };
  // Only the callback's copy counts: when the service drops it unanswered,
  // the guard's destructor says so.
  struct Guard {
    std::shared_ptr<Shared> shared;
    ~Guard() {
      if (!shared) return;
      {
        std::lock_guard lock(shared->mutex);
        shared->gone = true;
      }
      shared->answered.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  auto guard = std::make_shared<Guard>();
  guard->shared = shared;
  // Copies of the callback share one guard, so `gone` is set only when the last of them lets go.
  show([guard](T answer) mutable {
    if (!guard) return;
    {
      std::lock_guard lock(guard->shared->mutex);
      // The first answer stays, even if another copy of the callback is called later.
      if (!guard->shared->answer) guard->shared->answer = std::move(answer);
    }
    guard->shared->answered.notify_all();
    // Must come after the lock's scope: this may destroy the guard, whose destructor locks the
    // same mutex.
    guard.reset();
  });
  // Without this the waiter itself would keep the guard alive, and a callback dropped unanswered
  // would never wake it.
  guard.reset();
  std::unique_lock lock(shared->mutex);
  shared->answered.wait(lock, stop, [&] { return shared->answer.has_value() || shared->gone; });
  // An answered callback also sets `gone` when it is released, so the answer is what decides here.
  return shared->answer ? std::move(*shared->answer) : cancelled;
}

using Path = std::optional<std::filesystem::path>;

}  // namespace

std::filesystem::path with_default_extension(const std::filesystem::path& chosen, std::string_view extension) {
  const std::string present = chosen.extension().string();
  // The extra one is the dot: ".TXT" has four characters, "txt" three. A name without an extension
  // fails here, before begin() + 1 is formed.
  const bool same = present.size() == extension.size() + 1 &&
                    std::equal(extension.begin(), extension.end(), present.begin() + 1, [](char a, char b) {
                      auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
                      return lower(a) == lower(b);
                    });
  if (same) return chosen;
  std::filesystem::path extended = chosen;
  if (extended.has_filename()) {
    // Appends rather than replaces: "report.v2" with "txt" becomes "report.v2.txt".
    extended += "." + std::string(extension);
  } else {
    extended /= "." + std::string(extension);
  }
  return extended;
}

void complete_save_answer(const FileDialog& dialog, std::optional<std::filesystem::path> chosen, const AskMessage& ask,
                          ShowSaveAgain again, DialogService::Picked done) {
  if (!chosen || !dialog.default_extension) {
    done(std::move(chosen));
    return;
  }
  std::filesystem::path target = with_default_extension(*chosen, *dialog.default_extension);
  std::error_code error;
  // The dialog itself has asked about the name as typed.
  if (target == *chosen || !std::filesystem::exists(target, error)) {
    done(std::move(target));
    return;
  }
  MessageDialog question{
      .title = dialog.title.value_or(""),
      .message = fmt::format("A file named “{}” already exists. Do you want to replace it?",
                             target.filename().string()),
      .kind = MessageKind::Warning,
      .buttons = MessageButtons::OkCancel,
      .ok_label = "Replace",
      .cancel_label = "Cancel",
      .parent = dialog.parent,
  };
  // A copy, because the question may be answered after `dialog` is gone.
  FileDialog anew = dialog;
  anew.directory = chosen->parent_path();
  anew.file_name = chosen->filename().string();
  ask(std::move(question), [target = std::move(target), anew = std::move(anew), again = std::move(again),
                            done = std::move(done)](bool yes) mutable {
    if (yes) {
      done(std::move(target));
    } else {
      again(std::move(anew));
    }
  });
}

bool blocking_message(DialogService& service, MessageDialog dialog, std::stop_token stop) {
  // Capturing by reference is enough: wait_for runs this lambda once, before it starts to wait.
  return wait_for<bool>([&](auto done) { service.show_message(std::move(dialog), done); }, false, stop);
}

Path blocking_pick_file(DialogService& service, FileDialog dialog, std::stop_token stop) {
  return wait_for<Path>([&](auto done) { service.pick_file(std::move(dialog), done); }, std::nullopt, stop);
}

Path blocking_save_file(DialogService& service, FileDialog dialog, std::stop_token stop) {
  return wait_for<Path>([&](auto done) { service.save_file(std::move(dialog), done); }, std::nullopt, stop);
}

}  // namespace quillora::framework
