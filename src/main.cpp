/*
 * Starts the application, or hands its files to an instance that is already running and exits. The
 * first instance passes shell::run its arguments and two callbacks, one that creates the GTK
 * backend and one that ties the mouse's side buttons to navigation. The callbacks share a small
 * cell holding a plain pointer to the backend, so creation has to come before connection for the
 * buttons to work.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/labels.h"
#include "config/configuration.h"
#include "config/icon.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/instance.h"
#include "framework/gtk/window_icon.h"
#include "open/open.h"
#include "shell/lib.h"
#include "shell/native_navigation.h"

int main(int argc, char** argv) {
  namespace gtk = quillora::framework::gtk;
  namespace navigation = quillora::shell::native_navigation;

  std::vector<std::string> arguments(argv, argv + argc);
  // Before anything else: a later launch only hands its files over.
  auto instance =
      gtk::ApplicationInstance::open({.application_id = quillora::config::built_in_configuration().identifier});
  if (!instance) {
    std::fprintf(stderr, "Quillora: %s\n", instance.error().c_str());
    return 1;
  }
  if ((*instance)->remote()) {
    std::vector<std::string> files;
    // Files are picked out of the arguments while these are still whole; further down they are
    // moved into the inputs.
    for (const auto& path : quillora::open::startup_file_args(arguments)) files.push_back(path.string());
    auto handed = (*instance)->hand_over(files);
    if (!handed) {
      std::fprintf(stderr, "Quillora: %s\n", handed.error().c_str());
      return 1;
    }
    return 0;
  }

  // Shared, because the callback that creates the backend keeps a copy of its own.
  std::shared_ptr<gtk::ApplicationInstance> running = std::move(*instance);
  // Holds null until a backend exists. It does not own the backend, so it may be used just as long
  // as the backend lives.
  auto built = std::make_shared<gtk::GtkBackend*>(nullptr);
  quillora::shell::RunInputs inputs{
      .arguments = std::move(arguments),
      .make_backend =
          [running, built](const quillora::shell::BackendSettings& settings)
          -> std::expected<std::unique_ptr<quillora::framework::Backend>, std::string> {
        gtk::GtkBackendOptions options;
        const auto icon = quillora::config::default_window_icon();
        options.default_icon = gtk::IconPixels{icon.width, icon.height, icon.rgba};
        options.data_directory = settings.web_data_folder;
        // A presenter console alone is no reason to stay: it belongs to a
        // window that is gone.
        options.keeps_running = [](std::string_view label) { return !quillora::app::is_presenter_console(label); };
        // On failure the error text goes back to the caller and the shared cell stays null.
        auto backend = gtk::GtkBackend::create(running, std::move(options));
        if (!backend) return std::unexpected(std::move(backend.error()));
        *built = backend->get();
        // Ownership leaves with this return; the pointer noted just before still refers to the
        // same object, since moving a unique_ptr does not move what it points to.
        return std::unique_ptr<quillora::framework::Backend>(std::move(*backend));
      },
      .connect_backend =
          [built](const quillora::framework::AppHandle& app) {
            // Without a backend there is nothing to attach to, so the call does nothing.
            if (*built == nullptr) return;
            (*built)->set_side_button_handler([app](std::string_view label, gtk::SideButton button, bool pressed) {
              return navigation::handle(app,
                                        button == gtk::SideButton::Back ? navigation::MouseButton::Back
                                                                        : navigation::MouseButton::Forward,
                                        pressed ? navigation::Press::Down : navigation::Press::Up, label);
            });
          },
  };
  return quillora::shell::run(std::move(inputs));
}
