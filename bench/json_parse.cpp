// The strict reader (duplicate-key and depth checks on top of the SAX
// parser) against the library's plain DOM parse, on a ~1 MiB document and on
// a payload the size of one IPC call. BM_StrictVsPlainRatio reports
// strict/plain directly as the counter "ratio".

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/json.h"

namespace {

using quillora::base::json;

std::string large_document() {
  std::string text = "[";
  for (int i = 0; text.size() < (1u << 20); ++i) {
    if (i > 0) text += ",";
    text += fmt::format(
        R"({{"id":{},"title":"Slide number {} with some words","notes":"Speaker notes for slide {}: \"quoted\" \u00e9",)"
        R"("weight":{}.5,"visible":{},"tags":["alpha","beta","gamma"],"layout":{{"x":{},"y":{},"w":1280,"h":720}}}})",
        i, i, i, i, i % 2 == 0 ? "true" : "false", i * 3, i * 7);
  }
  text += "]";
  return text;
}

const std::string& document(int which) {
  static const std::string large = large_document();
  static const std::string small =
      R"({"id":42,"prompt":"Summarise the current slide","options":{"temperature":0.2,"stream":true},"attachments":[]})";
  return which == 0 ? small : large;
}

void set_label(benchmark::State& state) {
  state.SetLabel(state.range(0) == 0 ? "ipc-sized" : "1MiB");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * document(static_cast<int>(state.range(0))).size()));
}

void BM_StrictParse(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = quillora::base::parse_strict(text);
    benchmark::DoNotOptimize(parsed);
  }
  set_label(state);
}
BENCHMARK(BM_StrictParse)->Arg(0)->Arg(1);

void BM_PlainParse(benchmark::State& state) {
  const std::string& text = document(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto parsed = json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  set_label(state);
}
BENCHMARK(BM_PlainParse)->Arg(0)->Arg(1);

// Alternates the two parsers in one loop so both see the same machine state.
void BM_StrictVsPlainRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = document(static_cast<int>(state.range(0)));
  Clock::duration strict{};
  Clock::duration plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto a = quillora::base::parse_strict(text);
    benchmark::DoNotOptimize(a);
    const auto t1 = Clock::now();
    auto b = json::parse(text);
    benchmark::DoNotOptimize(b);
    const auto t2 = Clock::now();
    strict += t1 - t0;
    plain += t2 - t1;
  }
  state.counters["ratio"] = plain.count() > 0 ? static_cast<double>(strict.count()) / static_cast<double>(plain.count()) : 0;
  set_label(state);
}
BENCHMARK(BM_StrictVsPlainRatio)->Arg(0)->Arg(1);

}  // namespace
