#pragma once

// A weak reference to a GObject: it does not keep the object alive, and
// gives a strong reference while the object still lives.

#include <glib-object.h>

#include "framework/gtk/gobject_ptr.h"

namespace quillora::framework::gtk {

template <typename T>
class WeakObject {
 public:
  explicit WeakObject(T* object) { g_weak_ref_init(&ref_, object); }
  ~WeakObject() { g_weak_ref_clear(&ref_); }
  WeakObject(const WeakObject&) = delete;
  WeakObject& operator=(const WeakObject&) = delete;

  // The object, or null once its last strong reference went.
  [[nodiscard]] GObjectPtr<T> get() { return GObjectPtr<T>::adopt(static_cast<T*>(g_weak_ref_get(&ref_))); }

 private:
  GWeakRef ref_;
};

}  // namespace quillora::framework::gtk
