#pragma once

// Runs our code and the bare tool it wraps alternately, once each per
// iteration, so that the load of the machine weighs on both sides alike;
// the counters give the medians and their ratio.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <benchmark/benchmark.h>

namespace quillora::bench {

inline double median_ms(std::vector<double> samples) {
  std::ranges::sort(samples);
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

inline double time_ms(const std::function<bool()>& work, bool& ok) {
  const auto start = std::chrono::steady_clock::now();
  ok = work() && ok;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline void compare(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& bare) {
  std::vector<double> ours_ms, bare_ms;
  bool ok = true;
  for (auto _ : state) {
    ours_ms.push_back(time_ms(ours, ok));
    bare_ms.push_back(time_ms(bare, ok));
  }
  if (!ok) state.SkipWithError("a run failed");
  const double ours_median = median_ms(ours_ms);
  const double bare_median = median_ms(bare_ms);
  state.counters["ours_ms"] = ours_median;
  state.counters["bare_ms"] = bare_median;
  state.counters["ratio"] = bare_median > 0 ? ours_median / bare_median : 0;
}

}  // namespace quillora::bench
