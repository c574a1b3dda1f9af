// Runs one page scenario in a real window on the GTK backend: the real
// capability check and embedded interface, a test dispatcher, a small menu.
//
//   quillora_e2e_driver (--url URL | --embedded PATH) [--label main]
//       [--results FILE] [--accelerator TEXT] [--eval-after-load JS]
//       [--data-dir DIR] [--timeout-ms N] [--lifecycle] [--log-calls]
//       [--follow-outside]
//
// --lifecycle (with --results) drives the window's life: see lifecycle.h.
// --log-calls (with --results) records every call the dispatcher receives.
// An address outside the window's own that a page navigates to is recorded
// as {"outside": url} (with --results); --follow-outside then navigates the
// window there as the application's own navigation.
// The run ends with exit code 0 when the page loads an address ending in
// "/done" or reports {"final": true}; with 3 when the timeout passes first;
// with 2 on bad arguments or when the application cannot start.

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "config/context.h"
#include "config/icon.h"
#include "config/install.h"
#include "framework/core/app.h"
#include "framework/gtk/accelerator.h"
#include "framework/gtk/gtk_backend.h"
#include "tests/e2e/driver/lifecycle.h"
#include "tests/e2e/driver/test_dispatcher.h"

namespace {

using namespace quillora;

struct Arguments {
  std::optional<std::string> url;
  std::optional<std::string> embedded;
  std::string label = "main";
  std::optional<std::filesystem::path> results;
  std::optional<std::string> accelerator;
  std::optional<std::string> eval_after_load;
  std::optional<std::filesystem::path> data_dir;
  int timeout_ms = 60'000;
  bool lifecycle = false;
  bool log_calls = false;
  bool follow_outside = false;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--lifecycle") {
      out.lifecycle = true;
      continue;
    }
    if (flag == "--log-calls") {
      out.log_calls = true;
      continue;
    }
    if (flag == "--follow-outside") {
      out.follow_outside = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (flag == "--url") {
      out.url = value;
    } else if (flag == "--embedded") {
      out.embedded = value;
    } else if (flag == "--label") {
      out.label = value;
    } else if (flag == "--results") {
      out.results = value;
    } else if (flag == "--accelerator") {
      out.accelerator = value;
    } else if (flag == "--eval-after-load") {
      out.eval_after_load = value;
    } else if (flag == "--data-dir") {
      out.data_dir = value;
    } else if (flag == "--timeout-ms") {
      out.timeout_ms = std::atoi(value.c_str());
    } else {
      return std::nullopt;
    }
  }
  if (out.url.has_value() == out.embedded.has_value()) return std::nullopt;
  if ((out.lifecycle || out.log_calls) && !out.results) return std::nullopt;
  return out;
}

framework::MenuBar test_menu() {
  framework::MenuSubmenu file;
  file.label = "File";
  file.children.push_back(
      framework::MenuItem{.id = "e2e-menu", .label = "Scenario", .accelerator = "CmdOrCtrl+Shift+E"});
  file.children.push_back(framework::MenuSeparator{});
  file.children.push_back(framework::MenuPredefined{framework::PredefinedItem::Quit, "Quit"});
  framework::MenuBar bar;
  bar.submenus.push_back(std::move(file));
  return bar;
}

std::string host_command_script(const std::string& id) {
  return fmt::format("window.dispatchEvent(new CustomEvent('vexa-host-command', {{ detail: {} }}))",
                     base::dump_lossy(nlohmann::json(id)));
}

// Presses `accelerator` in the window the way a key press would reach it.
void press(framework::gtk::GtkBackend& backend, const std::string& label, const std::string& accelerator) {
  const auto keys = framework::gtk::accelerator_for(accelerator);
  GtkWindow* window = backend.gtk_window(label);
  if (!keys || window == nullptr) {
    std::fprintf(stderr, "cannot press %s in %s\n", accelerator.c_str(), label.c_str());
    return;
  }
  if (!gtk_accel_groups_activate(G_OBJECT(window), keys->key, keys->modifiers)) {
    std::fprintf(stderr, "no shortcut answered %s\n", accelerator.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  base::ignore_sigpipe();
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::fprintf(stderr,
                 "usage: %s (--url URL | --embedded PATH) [--label L] [--results FILE] "
                 "[--accelerator TEXT] [--eval-after-load JS] [--data-dir DIR] [--timeout-ms N] "
                 "[--lifecycle] [--log-calls] [--follow-outside]\n",
                 argv[0]);
    return 2;
  }

  framework::gtk::GtkBackendOptions backend_options;
  backend_options.data_directory = arguments->data_dir;
  const config::WindowIcon icon = config::default_window_icon();
  backend_options.default_icon = framework::gtk::IconPixels{icon.width, icon.height, icon.rgba};
  auto instance = framework::gtk::ApplicationInstance::open(
      {.application_id = "com.quillora.desktop.e2e-driver", .unique = false});
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 2;
  }
  auto backend = framework::gtk::GtkBackend::create(std::move(*instance), std::move(backend_options));
  if (!backend) {
    std::fprintf(stderr, "%s\n", backend.error().c_str());
    return 2;
  }
  framework::gtk::GtkBackend* gtk = backend->get();

  auto context = config::build_context(config::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 2;
  }

  const std::string label = arguments->label;
  e2e::DispatcherOptions dispatcher_options;
  dispatcher_options.results = arguments->results;
  dispatcher_options.log_calls = arguments->log_calls;
  if (arguments->accelerator) {
    dispatcher_options.on_ready = [gtk, label, accelerator = *arguments->accelerator](const framework::Window& window) {
      // After the answer has reached the page, so the press is the next thing
      // the page sees.
      (void)window.app().run_on_main([] {});
      gtk->main_thread().post([gtk, label, accelerator] { press(*gtk, label, accelerator); });
    };
  }

  framework::AppBuilder builder(config::app_config(context->config, std::nullopt));
  config::install(builder, *context);
  std::optional<e2e::Lifecycle> lifecycle;
  if (arguments->lifecycle) {
    lifecycle.emplace(e2e::Lifecycle{.backend = gtk, .results = *arguments->results});
    lifecycle->install(builder, dispatcher_options);
  }
  builder.invoke_handler(e2e::TestDispatcher(std::move(dispatcher_options)));
  builder.on_outside_navigation([results = arguments->results, follow = arguments->follow_outside](
                                    const framework::Window& window, const std::string& url) {
    if (results) e2e::append_record(*results, {{"outside", url}, {"window", window.label()}});
    // Tells the page the decision was made, so it need not guess how long
    // that takes.
    (void)window.eval("window.dispatchEvent(new Event('test-outside-handed-on'))");
    if (follow) (void)window.navigate(url);
  });
  bool evaluated = false;
  builder.on_page_load([&evaluated, &lifecycle, eval = arguments->eval_after_load](
                           const framework::Window& window, const framework::PageLoadEvent& event) {
    if (lifecycle) lifecycle->page_load(window, event);
    if (event.phase != framework::PageLoadPhase::Finished) return;
    if (event.url.ends_with("/done")) {
      window.app().exit(0);
      return;
    }
    if (eval && !evaluated) {
      evaluated = true;
      (void)window.eval(*eval);
    }
  });
  builder.on_menu_event([](framework::AppHandle& app, const framework::MenuEvent& event) {
    for (const auto& window : app.windows()) (void)window.eval(host_command_script(event.id));
  });
  builder.setup([&arguments, label](framework::AppHandle& app) -> std::expected<void, std::string> {
    if (auto installed = app.set_menu(test_menu()); !installed) return installed;
    framework::WindowOptions options;
    options.label = label;
    options.url = arguments->url ? framework::WindowUrl::external(*arguments->url)
                                 : framework::WindowUrl::embedded(*arguments->embedded);
    options.title = "Quillora e2e";
    options.inner_size = {1024, 700};
    options.min_inner_size = framework::Size{390, 480};
    auto window = app.create_window(std::move(options));
    if (!window) return std::unexpected(window.error());
    return {};
  });

  auto app = std::move(builder).build(std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().c_str());
    return 2;
  }
  framework::AppHandle handle = app->handle();
  if (lifecycle) *lifecycle->app = handle;
  g_timeout_add(
      guint(arguments->timeout_ms),
      +[](gpointer data) -> gboolean {
        std::fprintf(stderr, "the scenario did not finish in time\n");
        static_cast<framework::AppHandle*>(data)->exit(3);
        return G_SOURCE_REMOVE;
      },
      &handle);
  const int code = app->run([](framework::AppHandle&, framework::RunEvent&) {});
  return code;
}
