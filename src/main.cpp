#include <cstdio>

#include "config/icon.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/window_icon.h"
#include "shell/lib.h"
#include "shell/native_navigation.h"

int main(int argc, char** argv) {
  using quillora::framework::gtk::GtkBackend;
  using quillora::framework::gtk::SideButton;
  namespace navigation = quillora::native_navigation;

  quillora::framework::gtk::GtkBackendOptions options;
  const auto icon = quillora::config::default_window_icon();
  options.default_icon = quillora::framework::gtk::IconPixels{icon.width, icon.height, icon.rgba};
  auto backend = GtkBackend::create(std::move(options));
  if (!backend) {
    std::fprintf(stderr, "Quillora: %s\n", backend.error().c_str());
    return 1;
  }
  GtkBackend* gtk = backend->get();
  quillora::RunInputs inputs{
      .arguments = {argv, argv + argc},
      .backend = std::move(*backend),
      .connect_backend =
          [gtk](const quillora::framework::AppHandle& app) {
            gtk->set_side_button_handler([app](std::string_view label, SideButton button, bool pressed) {
              return navigation::handle(app,
                                        button == SideButton::Back ? navigation::MouseButton::Back
                                                                   : navigation::MouseButton::Forward,
                                        pressed ? navigation::Press::Down : navigation::Press::Up, label);
            });
          },
  };
  return quillora::run(std::move(inputs));
}
