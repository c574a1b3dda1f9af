#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace quillora::framework::gtk {

// The thread that runs the GTK main loop (the one that built the backend)
// and the way other code hands it work.
class MainThread {
 public:
  MainThread() : id_(std::this_thread::get_id()) {}

  [[nodiscard]] bool current() const { return std::this_thread::get_id() == id_; }

  // Hands `work` to the default main context. From another thread this goes
  // through g_main_context_invoke_full (the backend keeps the context owned
  // by the main thread, so the work is queued, never run on the caller); on
  // the main thread it is queued as an idle source, so it never runs inside
  // its caller. Work handed over after the loop ended never runs.
  void post(std::function<void()> work) const;

 private:
  std::thread::id id_;
};

// Takes over `reference` and drops it with `release` once the main loop is
// idle again, never inside the event or engine call that let it go.
void release_when_idle(gpointer reference, GDestroyNotify release);

}  // namespace quillora::framework::gtk
