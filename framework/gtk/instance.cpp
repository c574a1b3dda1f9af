#include "framework/gtk/instance.h"

#include <utility>

#include "framework/gtk/startup_trace.h"

namespace quillora::framework::gtk {

std::expected<std::unique_ptr<ApplicationInstance>, std::string> ApplicationInstance::open(
    const InstanceOptions& options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(std::string("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  trace_startup("gtk-initialised");
  if (!g_application_id_is_valid(options.application_id.c_str())) {
    return std::unexpected("not an application id: " + options.application_id);
  }
  auto flags = GApplicationFlags(G_APPLICATION_HANDLES_OPEN | (options.unique ? 0 : G_APPLICATION_NON_UNIQUE));
  auto application =
      GObjectPtr<GtkApplication>::adopt(gtk_application_new(options.application_id.c_str(), flags));
  GError* raw_error = nullptr;
  if (!g_application_register(G_APPLICATION(application.get()), nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string("cannot register the application: ") +
                           (error ? error->message : "unknown error"));
  }
  return std::unique_ptr<ApplicationInstance>(new ApplicationInstance(std::move(application)));
}

ApplicationInstance::~ApplicationInstance() {
  // Left alive on purpose: GLib unregisters an application from the bus
  // only at the end of g_application_run, which this loop does not use, and
  // finalizing a registered one warns. The bus drops the name with the
  // process.
  (void)application_.release();
}

bool ApplicationInstance::remote() const {
  return g_application_get_is_remote(G_APPLICATION(application_.get())) != FALSE;
}

std::expected<void, std::string> ApplicationInstance::hand_over(const std::vector<std::string>& files) {
  GApplication* app = G_APPLICATION(application_.get());
  if (files.empty()) {
    g_application_activate(app);
  } else {
    std::vector<GObjectPtr<GFile>> held;
    std::vector<GFile*> raw;
    for (const auto& file : files) {
      held.push_back(GObjectPtr<GFile>::adopt(g_file_new_for_commandline_arg(file.c_str())));
      raw.push_back(held.back().get());
    }
    g_application_open(app, raw.data(), gint(raw.size()), "");
  }
  // The request is sent without waiting for an answer: make sure it has
  // left before the process ends.
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  if (bus == nullptr) return std::unexpected(std::string("no session bus to reach the running instance"));
  GError* raw_error = nullptr;
  if (!g_dbus_connection_flush_sync(bus, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    return std::unexpected(std::string("cannot reach the running instance: ") +
                           (error ? error->message : "unknown error"));
  }
  return {};
}

}  // namespace quillora::framework::gtk
