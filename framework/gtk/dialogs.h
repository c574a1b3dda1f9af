#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/core/dialogs.h"
#include "framework/gtk/dialog_script.h"

namespace quillora::framework::gtk {

class GtkBackend;

// Message dialogs as GtkMessageDialog, file dialogs as GtkFileChooserNative
// (the desktop portal's chooser where there is one), modal to their parent
// window. Callable from any thread: the dialog is shown on the main thread
// and `done` runs there. With a script (tests), nothing is shown and the
// scripted answer is given instead.
//
// Every dialog is answered exactly once: when the event loop ends, dialogs
// still open or still waiting to be shown are answered "cancelled", so a
// thread blocked on one is never left waiting.
class GtkDialogService final : public DialogService {
 public:
  GtkDialogService(GtkBackend& backend, std::shared_ptr<DialogScript> script);
  ~GtkDialogService() override;

  void show_message(MessageDialog dialog, Confirmed done) override;
  void pick_file(FileDialog dialog, Picked done) override;
  void pick_folder(FileDialog dialog, Picked done) override;
  void save_file(FileDialog dialog, Picked done) override;

  // The loop has ended: cancels what is open or queued, and every later
  // request at once. Main thread.
  void close();

 private:
  struct Job {
    std::function<void()> show;
    std::function<void()> cancel;
  };
  void enqueue(Job job);
  void run_queued();
  void show_file_dialog(DialogKind kind, FileDialog dialog, Picked done);
  void show_message_now(MessageDialog dialog, Confirmed done);
  void show_file_now(DialogKind kind, FileDialog dialog, Picked done);

  GtkBackend& backend_;
  std::shared_ptr<DialogScript> script_;
  std::mutex mutex_;
  bool closed_ = false;
  std::deque<Job> queued_;
  // Shown and not yet answered (main thread only).
  std::vector<GtkWidget*> open_messages_;
  std::vector<GtkFileChooserNative*> open_choosers_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace quillora::framework::gtk
