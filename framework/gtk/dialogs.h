#pragma once

#include <memory>

#include "framework/core/dialogs.h"
#include "framework/gtk/dialog_script.h"

namespace quillora::framework::gtk {

class GtkBackend;

// Message dialogs as GtkMessageDialog, file dialogs as GtkFileChooserNative
// (the desktop portal's chooser where there is one), modal to their parent
// window. Callable from any thread: the dialog is shown on the main thread
// and `done` runs there. With a script (tests), nothing is shown and the
// scripted answer is given instead.
class GtkDialogService final : public DialogService {
 public:
  GtkDialogService(GtkBackend& backend, std::shared_ptr<DialogScript> script);

  void show_message(MessageDialog dialog, Confirmed done) override;
  void pick_file(FileDialog dialog, Picked done) override;
  void pick_folder(FileDialog dialog, Picked done) override;
  void save_file(FileDialog dialog, Picked done) override;

 private:
  void show_file_dialog(DialogKind kind, FileDialog dialog, Picked done);

  GtkBackend& backend_;
  std::shared_ptr<DialogScript> script_;
};

}  // namespace quillora::framework::gtk
