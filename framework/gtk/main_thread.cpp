/*
 * Runs closures on the default main context: post() moves each one to the heap, a GLib source
 * calls it once, and drop() deletes it when GLib discards that source.
 */
#include "framework/gtk/main_thread.h"

#include <glib.h>

namespace quillora::framework::gtk {
namespace {

gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainThread::post(std::function<void()> work) const {
  auto* heap = new std::function<void()>(std::move(work));
  if (current()) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_once, heap, drop);
  } else {
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_once, heap, drop);
  }
}

// The callback does nothing; GLib calls the release as it removes the source.
void release_when_idle(gpointer reference, GDestroyNotify release) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, +[](gpointer) { return gboolean(G_SOURCE_REMOVE); }, reference, release);
}

}  // namespace quillora::framework::gtk
