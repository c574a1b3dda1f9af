#include "shell/lib.h"

#include <pthread.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <exception>
#include <optional>

#include "app/app_state.h"
#include "app/ipc/dispatch.h"
#include "app/runtime.h"
#include "app/timings.h"
#include "base/process.h"
#include "base/runtime.h"
#include "base/test_seam.h"
#include "config/context.h"
#include "config/folders.h"
#include "config/install.h"
#include "diagnostics/diagnostics.h"
#include "shell/register.h"
#include "shell/desktop_events.h"
#include "shell/desktop_lifecycle/desktop_lifecycle.h"
#include "shell/command_modules.h"
#include "shell/release/identity.h"

namespace quillora::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kContextFailed = 101;

// The context is built on a thread of its own with a large stack, as the
// generated tables it walks are deep.
std::expected<config::ApplicationContext, std::string> build_context_on_large_stack(config::AssetTable assets) {
  struct Job {
    config::AssetTable assets;
    std::optional<std::expected<config::ApplicationContext, std::string>> result;
  } job{std::move(assets), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStack);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* job = static_cast<Job*>(argument);
        try {
          job->result = config::build_context(std::move(job->assets));
        } catch (const std::exception& error) {
          job->result = std::unexpected(std::string(error.what()));
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) return std::unexpected("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected("the context builder ended without a result");
  return std::move(*job.result);
}

// End-to-end tests on a busy machine let a quit or a close wait far longer
// for a save in flight than a person would, so that only the save's end can
// end the wait; read by test builds only.
std::optional<std::chrono::milliseconds> test_save_wait(const base::Environment& environment) {
  const auto text = base::test_seam(environment, "QUILLORA_TEST_SAVE_WAIT_MS");
  if (!text || text->empty()) return std::nullopt;
  unsigned long ms = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), ms);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

}  // namespace

int run(RunInputs inputs) {
  base::ignore_sigpipe();
  diagnostics::start();
  shell::release::identity::migrate();

  auto context = build_context_on_large_stack(config::embedded_assets());
  if (!context) {
    std::fprintf(stderr, "Quillora: the application context could not be created: %s\n", context.error().c_str());
    return kContextFailed;
  }

  base::Context process = base::Context::from_process();
  // One stop for the whole application: requested at the real exit, it
  // ends every wait of every task, and the runtime's shutdown is bounded.
  std::stop_source stop;
  auto runtime = std::make_shared<base::Runtime>(base::Runtime::Options{.stop = stop});
  auto bodies = std::make_shared<app::CommandBodies>();
  if (auto registered = shell::register_all_commands(*bodies); !registered) {
    std::fprintf(stderr, "Quillora: %s\n", registered.error().c_str());
    return kContextFailed;
  }

  const std::optional<std::filesystem::path> home = process.home();
  framework::AppBuilder builder(config::app_config(context->config, home));
  builder.emplace<app::PendingOpens>();
  builder.emplace<app::MenuState>();
  builder.manage(app::AppRuntime{runtime});
  builder.manage(app::AppStop{stop});
  if (auto save_wait = test_save_wait(process.environment)) builder.manage(app::Timings{.save_wait = *save_wait});
  config::install(builder, *context);
  builder.invoke_handler(app::command_handler(bodies, runtime));
  builder.on_page_load(shell::desktop_events::page_load);
  builder.setup([setup = shell::desktop_lifecycle::SetupInputs{std::move(inputs.arguments), process}](
                    framework::AppHandle& app) { return shell::desktop_lifecycle::setup(app, setup); });
  builder.on_menu_event(shell::desktop_lifecycle::menu_event);
  builder.on_window_event(shell::desktop_lifecycle::window_event);

  BackendSettings settings;
  if (home) settings.web_data_folder = config::web_data_folder(*home, context->config.identifier);
  auto backend = inputs.make_backend ? inputs.make_backend(settings)
                                     : std::unexpected(std::string("no backend"));
  if (!backend) {
    std::fprintf(stderr, "Quillora: %s\n", backend.error().c_str());
    return 1;
  }
  auto app = std::move(builder).build(std::move(*backend));
  if (!app) {
    std::fprintf(stderr, "failed to build the Quillora desktop app: %s\n", app.error().c_str());
    return kContextFailed;
  }
  if (inputs.connect_backend) inputs.connect_backend(app->handle());
  int code = app->run(shell::desktop_events::on_run_event);
  // The exit event requested the stop; tasks get a bounded time to notice
  // it while the application still exists. A task left behind after that
  // keeps the application's state: the teardown frees none of it then.
  stop.request_stop();
  (void)runtime->shutdown();
  return code;
}

}  // namespace quillora::shell
