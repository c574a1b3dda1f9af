#pragma once

// A reference to an engine object (a script message reply, a scheme request)
// that a closure keeps past the signal handler that received it.
//
// WebKit objects belong to the main thread: the last reference must go
// there, whatever ends the call. The core releases the closures that hold
// these on the main thread; a Debug build stops at once when one is let go
// elsewhere, so that the path that did it shows in the stack. A Release
// build hands the release to the main loop instead of running it in place.

#include <glib-object.h>

#include <cassert>
#include <utility>

#include "framework/gtk/main_thread.h"

namespace quillora::framework::gtk {

template <typename T, T* (*Ref)(T*), void (*Unref)(T*)>
class MainThreadRef {
 public:
  // Takes a reference of its own to `object`; on the main thread only.
  MainThreadRef(const MainThread& main_thread, T* object) : main_thread_(main_thread), object_(Ref(object)) {}
  ~MainThreadRef() {
    if (main_thread_.current()) {
      Unref(object_);
      return;
    }
    assert(false && "an engine object was released off the main thread");
    main_thread_.post([object = object_] { Unref(object); });
  }
  MainThreadRef(const MainThreadRef&) = delete;
  MainThreadRef& operator=(const MainThreadRef&) = delete;

  [[nodiscard]] T* get() const { return object_; }

 private:
  MainThread main_thread_;
  T* object_;
};

// Reference counting of GObjects in the form MainThreadRef takes.
template <typename T>
T* gobject_ref(T* object) {
  return static_cast<T*>(g_object_ref(object));
}
template <typename T>
void gobject_unref(T* object) {
  g_object_unref(object);
}

}  // namespace quillora::framework::gtk
