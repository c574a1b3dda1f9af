/*
 * Shows message and file dialogs through GTK and reports each result to a callback. Public
 * requests become jobs in a queue guarded by a mutex, and a task posted to the main thread shows
 * them. With a script set, a job answers from it at once and creates no widget. Otherwise the
 * dialog stays in an open list until its response arrives. close() cancels queued jobs and
 * destroys open dialogs, so their callbacks are answered as cancelled.
 */
#include "framework/gtk/dialogs.h"

#include <gtk/gtk.h>

#include <utility>
#include <vector>

#include "framework/gtk/gobject_ptr.h"
#include "framework/gtk/gtk_backend.h"

namespace quillora::framework::gtk {
namespace {

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Info: return GTK_MESSAGE_INFO;
    case MessageKind::Warning: return GTK_MESSAGE_WARNING;
    case MessageKind::Error: return GTK_MESSAGE_ERROR;
  }
  return GTK_MESSAGE_INFO;
}

// The response ids matter beyond this function: the response handler in show_message_now counts OK
// and YES as confirmed and everything else as a refusal.
void add_buttons(GtkDialog* dialog, const MessageDialog& message) {
  switch (message.buttons) {
    case MessageButtons::Ok:
      gtk_dialog_add_button(dialog, message.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::OkCancel:
      gtk_dialog_add_button(dialog, message.cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(dialog, message.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
      break;
    case MessageButtons::YesNo:
      gtk_dialog_add_button(dialog, message.cancel_label.value_or("No").c_str(), GTK_RESPONSE_NO);
      gtk_dialog_add_button(dialog, message.ok_label.value_or("Yes").c_str(), GTK_RESPONSE_YES);
      break;
  }
  const bool yes_no = message.buttons == MessageButtons::YesNo;
  // A lone OK button has no negative side, so the request is ignored there. Negative gives NO for
  // a yes-no dialog and CANCEL for ok-cancel.
  const bool negative = message.default_button == MessageDefault::Negative && message.buttons != MessageButtons::Ok;
  const GtkResponseType response = negative ? (yes_no ? GTK_RESPONSE_NO : GTK_RESPONSE_CANCEL)
                                            : (yes_no ? GTK_RESPONSE_YES : GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(dialog, response);
  // The default button also takes the focus, so that neither Enter nor
  // Space answers with the other one.
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response)) gtk_widget_grab_focus(button);
}

// GTK's patterns are case-sensitive; "deck.VEXA" should match "vexa" too.
std::string case_free_pattern(const std::string& extension) {
  // Each ASCII letter becomes a two-letter set and other bytes stay as they are, so "mp3" gives
  // "*.[mM][pP]3".
  std::string pattern = "*.";
  for (const char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern.push_back(c);
    } else {
      pattern += std::string("[") + lower + upper + "]";
    }
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // Sent through case_free_pattern this would become "*.*", which leaves out names without a
      // dot.
      if (extension == "*") {
        gtk_file_filter_add_pattern(gtk_filter, "*");
      } else {
        gtk_file_filter_add_pattern(gtk_filter, case_free_pattern(extension).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

const char* default_title(DialogKind kind) {
  switch (kind) {
    case DialogKind::Open: return "Open";
    case DialogKind::Folder: return "Choose Folder";
    case DialogKind::Save: return "Save";
    case DialogKind::Message: return "";
  }
  return "";
}

}  // namespace

GtkDialogService::GtkDialogService(GtkBackend& backend, std::shared_ptr<DialogScript> script)
    : backend_(backend), script_(std::move(script)) {}

// Closing here answers waiting callbacks while the members they rely on still exist.
GtkDialogService::~GtkDialogService() { close(); }

// The job is either queued or, after close(), cancelled on the calling thread. Both the post and
// the cancel happen with the mutex released: a callback may ask for another dialog, and locking
// again on the same thread would deadlock.
void GtkDialogService::enqueue(Job job) {
  {
    std::unique_lock lock(mutex_);
    if (!closed_) {
      queued_.push_back(std::move(job));
      lock.unlock();
      // The posted task can outlive the service. The weak pointer expires with `alive_`, so a late
      // task returns without touching `this`.
      backend_.main_thread().post([this, alive = std::weak_ptr<int>(alive_)] {
        if (!alive.expired()) run_queued();
      });
      return;
    }
  }
  job.cancel();
}

// Takes the whole queue at once. If three jobs are queued before the first task runs, that task
// shows all three and the other two find nothing.
void GtkDialogService::run_queued() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    jobs.swap(queued_);
  }
  // Shown without the lock, since a scripted job calls its callback right away and that may
  // enqueue another dialog.
  for (auto& job : jobs) job.show();
}

void GtkDialogService::close() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // Set under the same lock that empties the queue, so no job can slip in between and be left
    // unanswered.
    closed_ = true;
    jobs.swap(queued_);
  }
  for (auto& job : jobs) job.cancel();
  // Destroying a dialog frees its response closure, whose clean-up answers
  // a dialog that was never answered.
  for (GtkWidget* widget : std::exchange(open_messages_, {})) gtk_widget_destroy(widget);
  // The list is emptied before the loop, so a response handler no longer finds its chooser there
  // and does not release the same reference a second time.
  for (GtkFileChooserNative* chooser : std::exchange(open_choosers_, {})) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
  }
}

void GtkDialogService::show_message(MessageDialog dialog, Confirmed done) {
  // Both closures of the job need the one callback, so they share it. A job is either shown or
  // cancelled, and the callback is moved out only when shown.
  auto shared_done = std::make_shared<Confirmed>(std::move(done));
  enqueue(Job{
      .show = [this, dialog = std::move(dialog),
               shared_done]() mutable { show_message_now(std::move(dialog), std::move(*shared_done)); },
      .cancel = [shared_done] { (*shared_done)(false); },
  });
}

void GtkDialogService::pick_file(FileDialog dialog, Picked done) {
  show_file_dialog(DialogKind::Open, std::move(dialog), std::move(done));
}

void GtkDialogService::pick_folder(FileDialog dialog, Picked done) {
  show_file_dialog(DialogKind::Folder, std::move(dialog), std::move(done));
}

// The chosen path goes through complete_save_answer before `done` hears of it. That function is
// given a way to ask a question and a way to start over; starting over re-enters save_file, so the
// new choice is handled the same way.
void GtkDialogService::save_file(FileDialog dialog, Picked done) {
  // Runs on the main thread, where the chooser answered.
  Picked completed = [this, dialog, done = std::move(done)](std::optional<std::filesystem::path> chosen) {
    complete_save_answer(
        dialog, std::move(chosen),
        [this](MessageDialog question, Confirmed answered) { show_message(std::move(question), std::move(answered)); },
        [this, done](FileDialog anew) { save_file(std::move(anew), done); }, done);
  };
  show_file_dialog(DialogKind::Save, std::move(dialog), std::move(completed));
}

void GtkDialogService::show_file_dialog(DialogKind kind, FileDialog dialog, Picked done) {
  auto shared_done = std::make_shared<Picked>(std::move(done));
  enqueue(Job{
      .show = [this, kind, dialog = std::move(dialog),
               shared_done]() mutable { show_file_now(kind, std::move(dialog), std::move(*shared_done)); },
      .cancel = [shared_done] { (*shared_done)(std::nullopt); },
  });
}

// Without a matching scripted answer the result is false, as for a refused dialog.
void GtkDialogService::show_message_now(MessageDialog dialog, Confirmed done) {
  if (script_) {
    const auto answer = script_->next(DialogKind::Message, describe_dialog(dialog));
    done(answer && answer->confirmed);
    return;
  }
  GtkWindow* parent = dialog.parent ? backend_.gtk_window(*dialog.parent) : nullptr;
  // The text is passed as an argument to "%s", so a percent sign in it is not read as a format. No
  // stock buttons are asked for, because add_buttons supplies its own labels.
  GtkWidget* widget = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             message_type(dialog.kind), GTK_BUTTONS_NONE, "%s", dialog.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), dialog.title.c_str());
  add_buttons(GTK_DIALOG(widget), dialog);
  // Owned by the response closure and deleted by its clean-up function. A `done` that is still set
  // means that nobody has answered yet.
  struct Pending {
    GtkDialogService* service;
    Confirmed done;
  };
  auto* pending = new Pending{this, std::move(done)};
  g_signal_connect_data(
      widget, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        // Closing the window or pressing Escape sends another response id and so counts as false.
        const bool confirmed = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
        // Destroying the dialog frees `pending`; take the answer first.
        Confirmed answer = std::exchange(pending->done, nullptr);
        // Off the list before the callback runs, so a close() made from inside it does not destroy
        // this dialog as well.
        std::erase(pending->service->open_messages_, GTK_WIDGET(self));
        gtk_widget_hide(GTK_WIDGET(self));
        // Answered from inside the event that closed it (the Return key
        // press, the button click): freeing the dialog there would leave
        // GTK finishing that event on a destroyed widget.
        release_when_idle(G_OBJECT(g_object_ref(self)), +[](gpointer widget) {
          gtk_widget_destroy(GTK_WIDGET(widget));
          g_object_unref(widget);
        });
        if (answer) answer(confirmed);
      }),
      pending,
      +[](gpointer data, GClosure*) {
        auto* pending = static_cast<Pending*>(data);
        // Destroyed unanswered (its parent went away, or the loop ended).
        if (pending->done) pending->done(false);
        delete pending;
      },
      GConnectFlags(0));
  // A dialog destroyed with its parent leaves the list through this.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget* self, gpointer service) {
                     // After a normal response the widget has already left the list, and this
                     // erase finds nothing.
                     std::erase(static_cast<GtkDialogService*>(service)->open_messages_, self);
                   }),
                   this);
  open_messages_.push_back(widget);
  gtk_widget_show(widget);
}

// A scripted path is delivered through the same callback as a chosen one, so a scripted save also
// passes through complete_save_answer.
void GtkDialogService::show_file_now(DialogKind kind, FileDialog dialog, Picked done) {
  if (script_) {
    const auto answer = script_->next(kind, describe_dialog(kind, dialog));
    done(answer ? answer->path : std::nullopt);
    return;
  }
  const GtkFileChooserAction action = kind == DialogKind::Save     ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : kind == DialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWindow* parent = dialog.parent ? backend_.gtk_window(*dialog.parent) : nullptr;
  GtkFileChooserNative* native = gtk_file_chooser_native_new(dialog.title ? dialog.title->c_str() : default_title(kind),
                                                             parent, action, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  add_filters(chooser, dialog.filters);
  // Without a folder GTK starts in the process's working folder, which
  // means nothing to the user: their home folder instead.
  gtk_file_chooser_set_current_folder(chooser, dialog.directory ? dialog.directory->c_str() : g_get_home_dir());
  if (kind == DialogKind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (dialog.file_name) gtk_file_chooser_set_current_name(chooser, dialog.file_name->c_str());
  }
  struct Pending {
    GtkDialogService* service;
    Picked done;
  };
  auto* pending = new Pending{this, std::move(done)};
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* self, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        std::optional<std::filesystem::path> picked;
        // Any other response leaves `picked` unset. So does an accepted file without a local path,
        // for which GTK returns null.
        if (response == GTK_RESPONSE_ACCEPT) {
          GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(self)));
          if (name) picked = std::filesystem::path(name.get());
        }
        Picked answer = std::exchange(pending->done, nullptr);
        auto& open = pending->service->open_choosers_;
        // Tells who releases the chooser: found in the list, it is released by this handler; not
        // found, close() has taken it over.
        const bool ours = std::erase(open, GTK_FILE_CHOOSER_NATIVE(self)) > 0;
        if (answer) answer(std::move(picked));
        // The reference taken when it was made.
        if (ours) release_when_idle(G_OBJECT(self), g_object_unref);
      }),
      pending,
      +[](gpointer data, GClosure*) {
        auto* pending = static_cast<Pending*>(data);
        if (pending->done) pending->done(std::nullopt);
        delete pending;
      },
      GConnectFlags(0));
  // A native chooser is not a widget and is not freed along with its parent window. The reference
  // from its creation is kept with this entry until the response or close() drops it.
  open_choosers_.push_back(native);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

}  // namespace quillora::framework::gtk
