#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "framework/gtk/gobject_ptr.h"

// The application's place in the user's desktop session: a GtkApplication
// registered on the session bus under the application's id. The first launch
// owns the id and runs; a later launch is "remote": it hands its files (or a
// plain activation) to the first one and ends. Without a session bus every
// launch runs on its own, as GLib does for any application.
namespace quillora::framework::gtk {

struct InstanceOptions {
  std::string application_id{};
  // False: every launch runs on its own, whatever the bus (test drivers).
  bool unique = true;
};

class ApplicationInstance {
 public:
  // Opens the display and registers the id. Call on the thread that will run
  // the loop, before anything else touches GTK.
  static std::expected<std::unique_ptr<ApplicationInstance>, std::string> open(const InstanceOptions& options);
  ~ApplicationInstance();
  ApplicationInstance(const ApplicationInstance&) = delete;
  ApplicationInstance& operator=(const ApplicationInstance&) = delete;

  // Another process owns the id.
  [[nodiscard]] bool remote() const;

  // Remote only: asks the owner to open `files` (command-line paths,
  // relative ones taken from the current folder), or to come back when
  // there are none, and waits until the request has left.
  std::expected<void, std::string> hand_over(const std::vector<std::string>& files);

  [[nodiscard]] GtkApplication* application() const { return application_.get(); }

 private:
  explicit ApplicationInstance(GObjectPtr<GtkApplication> application) : application_(std::move(application)) {}
  GObjectPtr<GtkApplication> application_;
};

}  // namespace quillora::framework::gtk
