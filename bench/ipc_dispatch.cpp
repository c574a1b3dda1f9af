// Cost of one page call through the whole native path (framework routing,
// the command table, argument reading, the body, the answer) over the
// headless backend, and the throughput of a page channel.

#include <benchmark/benchmark.h>

#include <memory>

#include "app/ipc/command_bodies.h"
#include "app/ipc/dispatch.h"
#include "base/runtime.h"
#include "config/acl.h"
#include "config/install.h"
#include "framework/headless/harness.h"

namespace {

using namespace quillora;
using framework::AppBuilder;
using framework::AppConfig;
using framework::AppHandle;
using framework::Window;
using framework::WindowUrl;
using framework::headless::Harness;

// The same command with a body that answers now, or with one that answers
// through a pending result (here already settled), so the two differ only
// in the form of the answer.
AppBuilder builder_with_dispatcher(bool deferred) {
  auto bodies = std::make_shared<app::CommandBodies>();
  auto installed =
      deferred ? bodies->set("terminal_resize",
                             [](AppHandle, Window, std::uint32_t id, std::uint16_t columns,
                                std::uint16_t rows) -> app::Pending {
                               benchmark::DoNotOptimize(id + columns + rows);
                               return base::ready_future(app::Outcome(nullptr));
                             })
               : bodies->set("terminal_resize", [](AppHandle, Window, std::uint32_t id, std::uint16_t columns,
                                                   std::uint16_t rows) -> app::Outcome {
                   benchmark::DoNotOptimize(id + columns + rows);
                   return nullptr;
                 });
  if (!installed) std::abort();
  AppBuilder builder(AppConfig{"com.example.bench", "Bench", "1.0", std::nullopt});
  builder.invoke_handler(app::command_handler(bodies, std::make_shared<base::Runtime>()));
  return builder;
}

void dispatch_three_arguments(benchmark::State& state, bool deferred) {
  Harness harness(builder_with_dispatcher(deferred));
  harness.start();
  if (!harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")})) std::abort();
  const framework::Payload payload = nlohmann::json{{"id", 7}, {"columns", 120}, {"rows", 40}};
  for (auto _ : state) {
    auto call = harness.invoke("main", "terminal_resize", payload);
    if (!call.settled() || !call.answer().ok) state.SkipWithError("the call was not answered at once");
    benchmark::DoNotOptimize(call);
  }
}

// Target: median under 2 µs per call.
void BM_DispatchNowCommandWithThreeArguments(benchmark::State& state) { dispatch_three_arguments(state, false); }
BENCHMARK(BM_DispatchNowCommandWithThreeArguments)->Repetitions(5)->ReportAggregatesOnly(true);

// The pending form's own cost (a promise, its future and the continuation
// that settles the call), to compare with the line above.
void BM_DispatchDeferredBodyWithThreeArguments(benchmark::State& state) { dispatch_three_arguments(state, true); }
BENCHMARK(BM_DispatchDeferredBodyWithThreeArguments)->Repetitions(5)->ReportAggregatesOnly(true);

// A call as a document window's session page makes it, through the
// application's capability check, which matches the page's address against
// the grants of the command.
void BM_DispatchFromASessionPageThroughTheCapabilityCheck(benchmark::State& state) {
  auto bodies = std::make_shared<app::CommandBodies>();
  if (!bodies->set("forget_pdf", [](AppHandle, Window, std::string ticket) -> app::Outcome {
        benchmark::DoNotOptimize(ticket);
        return nullptr;
      })) {
    std::abort();
  }
  auto table = config::CapabilityTable::built_in();
  if (!table) std::abort();
  AppBuilder builder(AppConfig{"com.example.bench", "Bench", "1.0", std::nullopt});
  builder.ipc_guard(config::make_ipc_guard(std::make_shared<const config::CapabilityTable>(std::move(*table))));
  builder.invoke_handler(app::command_handler(bodies, std::make_shared<base::Runtime>()));
  Harness harness(std::move(builder));
  harness.start();
  const std::string page = "http://127.0.0.1:41873/#vexa-session=00ff";
  if (!harness.app().create_window({.label = "document-1", .url = WindowUrl::external(page)})) std::abort();
  const framework::Payload payload = nlohmann::json{{"ticket", "bench-1"}};
  const auto origin = framework::Origin::remote(page);
  for (auto _ : state) {
    auto call = harness.invoke("document-1", "forget_pdf", payload, {}, origin);
    if (!call.settled() || !call.answer().ok) state.SkipWithError("the call was not answered at once");
    benchmark::DoNotOptimize(call);
  }
}
BENCHMARK(BM_DispatchFromASessionPageThroughTheCapabilityCheck)->Repetitions(5)->ReportAggregatesOnly(true);

// Messages sent from a worker-side producer and delivered to the page by the
// main thread, per message.
void BM_ChannelSendThroughput(benchmark::State& state) {
  Harness harness(AppBuilder(AppConfig{"com.example.bench", "Bench", "1.0", std::nullopt}));
  harness.start();
  auto window = harness.app().create_window({.label = "main", .url = WindowUrl::embedded("index.html")});
  if (!window) std::abort();
  std::string id = harness.create_channel("main");
  auto channel = window->channel(id);
  if (!channel) std::abort();
  const nlohmann::ordered_json message = {{"event", "output"}, {"data", "0123456789abcdef"}};
  const auto batch = state.range(0);
  for (auto _ : state) {
    for (std::int64_t i = 0; i < batch; ++i) {
      if (!channel->send(message)) state.SkipWithError("the channel closed");
    }
    harness.pump();
    state.PauseTiming();
    harness.backend().edit_window("main", [](auto& page) { page.channel_messages.clear(); });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_ChannelSendThroughput)->Arg(1)->Arg(64)->Arg(1024);

}  // namespace
