/*
 * Each dialog is noted in shown_ and paired with the next queued answer under mutex_, then becomes
 * a closure that runs at once or waits in held_. The three path pickers share path_answers_
 * through answer_path, while messages have a queue of their own. Answers must be queued before the
 * dialog is shown, because even a held dialog has its answer fixed at that moment. The closures
 * run with mutex_ released, so a callback can open another dialog.
 */
#include "framework/headless/backend.h"

// Dialogs answered from the queue of answers the test set, at once or when
// released.
namespace quillora::framework::headless {

std::vector<ShownDialog> HeadlessBackend::dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void HeadlessBackend::queue_message_answer(bool confirmed) {
  std::lock_guard lock(mutex_);
  message_answers_.push_back(confirmed);
}

void HeadlessBackend::queue_path_answer(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(mutex_);
  path_answers_.push_back(std::move(path));
}

void HeadlessBackend::hold_dialogs(bool hold) {
  std::lock_guard lock(mutex_);
  hold_dialogs_ = hold;
}

void HeadlessBackend::release_dialogs() {
  std::vector<std::function<void()>> held;
  {
    std::lock_guard lock(mutex_);
    // A dialog opened by one of these answers while holding is still on lands in the emptied held_
    // and waits for the next release.
    held.swap(held_);
  }
  for (auto& answer : held) answer();
}

void HeadlessBackend::show_message(MessageDialog dialog, Confirmed done) {
  std::function<void()> answer;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(ShownDialog{ShownDialog::Kind::Message, std::move(dialog), std::nullopt});
    // With nothing queued, the message is answered false.
    bool confirmed = false;
    if (!message_answers_.empty()) {
      confirmed = message_answers_.front();
      message_answers_.pop_front();
    }
    answer = [done = std::move(done), confirmed] { done(confirmed); };
    if (hold_dialogs_) {
      held_.push_back(std::move(answer));
      return;
    }
  }
  answer();
}

void HeadlessBackend::answer_path(ShownDialog shown, Picked done) {
  std::function<void()> answer;
  {
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(shown));
    // With nothing queued this stays nullopt, the same as a queued nullopt.
    std::optional<std::filesystem::path> path;
    if (!path_answers_.empty()) {
      path = std::move(path_answers_.front());
      path_answers_.pop_front();
    }
    answer = [done = std::move(done), path = std::move(path)] { done(path); };
    if (hold_dialogs_) {
      held_.push_back(std::move(answer));
      return;
    }
  }
  answer();
}

void HeadlessBackend::pick_file(FileDialog dialog, Picked done) {
  answer_path(ShownDialog{ShownDialog::Kind::PickFile, std::nullopt, std::move(dialog)}, std::move(done));
}

void HeadlessBackend::pick_folder(FileDialog dialog, Picked done) {
  answer_path(ShownDialog{ShownDialog::Kind::PickFolder, std::nullopt, std::move(dialog)}, std::move(done));
}

void HeadlessBackend::save_file(FileDialog dialog, Picked done) {
  // The dialog is copied here because the original moves into the ShownDialog below. A question or
  // a repeated save takes its own queued answer, so such a run may need a path, a message answer
  // and a second path.
  Picked completed = [this, dialog, done = std::move(done)](std::optional<std::filesystem::path> chosen) {
    complete_save_answer(
        dialog, std::move(chosen), [this](MessageDialog question, Confirmed answered) {
          show_message(std::move(question), std::move(answered));
        },
        [this, done](FileDialog anew) { save_file(std::move(anew), done); }, done);
  };
  answer_path(ShownDialog{ShownDialog::Kind::SaveFile, std::nullopt, std::move(dialog)}, std::move(completed));
}

}  // namespace quillora::framework::headless
