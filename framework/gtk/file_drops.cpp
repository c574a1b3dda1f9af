/*
 * Turns drags of files from other programs over a GTK widget into Enter, Over, Leave and Drop
 * reports, and converts dropped file URIs to local paths. Motion and leave signals drive inside_,
 * and a leave is held in an idle source until it has proved real. A drop only asks for the data;
 * the Drop report goes out when the data arrives, with the position saved at the drop. The
 * handlers share this state through the target passed as their user data.
 */
#include "framework/gtk/file_drops.h"

#include "framework/gtk/gobject_ptr.h"

namespace quillora::framework::gtk {
namespace {

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

}  // namespace

std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> paths;
  for (const auto& uri : uris) {
    if (!g_str_has_prefix(uri.c_str(), "file:")) continue;
    gchar* raw_host = nullptr;
    GCharPtr path(g_filename_from_uri(uri.c_str(), &raw_host, nullptr));
    GCharPtr host(raw_host);
    // "file://otherhost/x" names a file on another machine, not "/x" here.
    if (host && g_ascii_strcasecmp(host.get(), "localhost") != 0) continue;
    // A malformed URI yields a null path and is skipped, so the result can be shorter than the
    // input.
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

FileDropTarget::FileDropTarget(GtkWidget* view, Report report) : view_(view), report_(std::move(report)) {
  g_signal_connect(view_, "drag-motion", G_CALLBACK(on_motion), this);
  g_signal_connect(view_, "drag-leave", G_CALLBACK(on_leave), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drop), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_data), this);
}

FileDropTarget::~FileDropTarget() {
  // The idle source and the signal handlers hold a raw pointer to this object, so both must go
  // before it does.
  if (pending_leave_ != 0) g_source_remove(pending_leave_);
  g_signal_handlers_disconnect_by_data(view_, this);
}

bool FileDropTarget::ours(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean FileDropTarget::on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
  auto* target = static_cast<FileDropTarget*>(self);
  if (!ours(context)) return FALSE;
  if (target->pending_leave_ != 0) {
    // GTK reports a leave before every drop and between widgets; a motion
    // right after means the drag never left.
    g_source_remove(target->pending_leave_);
    target->pending_leave_ = 0;
  }
  const Position position{double(x), double(y)};
  if (!target->inside_) {
    target->inside_ = true;
    target->report_(DragDrop{DragPhase::Enter, {}, position});
  } else {
    target->report_(DragDrop{DragPhase::Over, {}, position});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void FileDropTarget::on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self) {
  auto* target = static_cast<FileDropTarget*>(self);
  if (!ours(context)) return;
  // Connected handlers run before the widget's own one, so stopping here keeps the web view from
  // seeing the leave.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (target->inside_ && target->pending_leave_ == 0) {
    target->pending_leave_ = g_idle_add(on_leave_settled, target);
  }
}

gboolean FileDropTarget::on_leave_settled(gpointer self) {
  auto* target = static_cast<FileDropTarget*>(self);
  target->pending_leave_ = 0;
  // While dropped data is awaited, the Drop report ends the drag, not a Leave.
  if (target->inside_ && !target->awaiting_data_) {
    target->inside_ = false;
    target->report_(DragDrop{DragPhase::Leave, {}, {}});
  }
  return G_SOURCE_REMOVE;
}

gboolean FileDropTarget::on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self) {
  auto* target = static_cast<FileDropTarget*>(self);
  if (!ours(context)) return FALSE;
  if (target->pending_leave_ != 0) {
    g_source_remove(target->pending_leave_);
    target->pending_leave_ = 0;
  }
  // Set before the data is requested, because on_data ignores data that arrives without this flag.
  target->awaiting_data_ = true;
  target->drop_position_ = Position{double(x), double(y)};
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void FileDropTarget::on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                             guint time, gpointer self) {
  auto* target = static_cast<FileDropTarget*>(self);
  // Data this target did not ask for is left to the view.
  if (!target->awaiting_data_) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  target->awaiting_data_ = false;
  target->inside_ = false;
  std::vector<std::string> uris;
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
    g_strfreev(list);
  }
  auto paths = paths_from_uris(uris);
  const bool accepted = !paths.empty();
  // The delete argument is FALSE, so the source keeps its files. A list with only "http:" URIs is
  // refused, yet Drop is still reported with no paths.
  gtk_drag_finish(context, accepted ? TRUE : FALSE, FALSE, time);
  target->report_(DragDrop{DragPhase::Drop, std::move(paths), target->drop_position_});
}

}  // namespace quillora::framework::gtk
