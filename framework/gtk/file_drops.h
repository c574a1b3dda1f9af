#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/events.h"

namespace quillora::framework::gtk {

// The local paths among dropped URIs ("file://" ones), in order; other
// URIs are skipped.
std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris);

// Takes drags of files from other programs away from the web view and
// reports them as drag events. Drags that start inside the application
// (a link or text dragged within the page) and drags without a URI list
// are left to the web view.
class FileDropTarget {
 public:
  using Report = std::function<void(DragDrop)>;
  FileDropTarget(GtkWidget* view, Report report);
  ~FileDropTarget();
  FileDropTarget(const FileDropTarget&) = delete;
  FileDropTarget& operator=(const FileDropTarget&) = delete;

 private:
  static gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_leave(GtkWidget* widget, GdkDragContext* context, guint time, gpointer self);
  static gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self);
  static void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint info,
                      guint time, gpointer self);
  static gboolean on_leave_settled(gpointer self);
  [[nodiscard]] static bool ours(GdkDragContext* context);

  GtkWidget* view_;
  Report report_;
  bool inside_ = false;
  bool awaiting_data_ = false;
  guint pending_leave_ = 0;  // idle source that reports the leave
  Position drop_position_;
};

}  // namespace quillora::framework::gtk
