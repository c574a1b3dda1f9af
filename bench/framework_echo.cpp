// The page round trip through the application's framework alone: the GTK
// backend, its bridge script and the core's routing, with a dispatcher that
// answers every call at once with null, and nothing of the application
// (no runtime, no session host, no subsystems). Between the bare WebKitGTK
// echo (bench_ipc_echo) and the application, it tells whether a gap lies in
// the framework or in what the application adds to it.
//
// Usage: bench_framework_echo [--data-dir DIR] [--app-window] <page URL>,
// --app-window making the window with the options and the background
// colour the application gives its document windows. The page reports
// through `invoke('bench_report', {name, value})`; each report is printed
// as "<name> <value>" and the report "done" ends the program, as the bare
// echo does.
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "echo_args.h"
#include "framework/core/app.h"
#include "framework/core/request.h"
#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/instance.h"

namespace {

using namespace quillora::framework;

void print_report(const Payload& payload, const AppHandle& app) {
  const auto* json = std::get_if<nlohmann::json>(&payload);
  if (json == nullptr || !json->is_object()) return;
  const std::string name = json->value("name", "");
  const auto value = json->find("value");
  std::printf("%s %s\n", name.c_str(), value == json->end() ? "null" : value->dump().c_str());
  std::fflush(stdout);
  if (name == "done") app.exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // The framework brings its own schemes and bridge: only the data folder
  // is the caller's to choose.
  const auto args = bench::parse_echo_args(argc, argv);
  if (!args || args->schemes || args->bridge) {
    std::fprintf(stderr, "usage: %s [--data-dir DIR] [--app-window] <page URL>\n", argv[0]);
    return 2;
  }
  auto instance = gtk::ApplicationInstance::open({.application_id = "org.quillora.bench-framework-echo"});
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 1;
  }
  gtk::GtkBackendOptions options;
  if (args->data_dir != nullptr) options.data_directory = args->data_dir;
  auto backend = gtk::GtkBackend::create(std::shared_ptr<gtk::ApplicationInstance>(std::move(*instance)),
                                         std::move(options));
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 1;
  }
  AppBuilder builder(AppConfig{.identifier = "org.quillora.bench-framework-echo", .product_name = "bench"});
  builder.invoke_handler([](Request& request) {
    if (request.command == "bench_report") print_report(request.payload, request.app);
    std::move(request.responder).resolve(nullptr);
    return true;
  });
  const std::string page = args->url;
  const bool app_window = args->app_window;
  builder.setup([page, app_window](AppHandle& app) -> std::expected<void, std::string> {
    auto window = app.create_window(WindowOptions{.label = "bench",
                                                  .url = WindowUrl::external(page),
                                                  .title = "bench",
                                                  .inner_size = {1440, 900},
                                                  .visible = true,
                                                  .focused = true,
                                                  .transparent_titlebar = app_window,
                                                  .background_throttling = !app_window});
    if (!window) return std::unexpected(window.error());
    if (app_window) {
      constexpr Rgba kLight{255, 255, 255, 255};
      if (window->set_background_color(kLight)) (void)window->set_webview_background_color(kLight);
    }
    return {};
  });
  auto app = std::move(builder).build(std::unique_ptr<Backend>(std::move(*backend)));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 1;
  }
  return app->run([](AppHandle&, RunEvent&) {});
}
