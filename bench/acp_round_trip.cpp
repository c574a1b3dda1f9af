// One agent call through the wire peer (`Inner::call`: queue or direct
// write, reader thread, parse, reply slot) beside a bare write-one-line /
// read-one-line echo over a pipe, both against the same native responder.
// The peer should stay within 2x the bare echo at the median, and far below
// its 50 ms wait slice at the 99th percentile: an answer must wake the
// waiting call at once.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "acp/wire.h"
#include "base/process.h"

namespace {

using namespace std::chrono_literals;
using quillora::acp::wire::Inner;
using quillora::base::Child;

Child start_responder() {
  quillora::base::Command command(QUILLORA_ACP_RESPONDER);
  command.in = quillora::base::Stdio::pipe();
  command.out = quillora::base::Stdio::pipe();
  command.err = quillora::base::Stdio::null();
  command.group = quillora::base::ProcessGroup::kNewGroup;
  auto child = quillora::base::spawn(command);
  if (!child) std::abort();
  return std::move(*child);
}

void report(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

void BM_BareEcho(benchmark::State& state) {
  Child responder = start_responder();
  auto in = responder.take_stdin();
  auto out = responder.take_stdout();
  const std::string request = R"({"id":1,"jsonrpc":"2.0","method":"bench/ping","params":{}})" "\n";
  std::vector<double> micros;
  char buffer[4096];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (::write(in.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
    for (;;) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) std::abort();
      if (buffer[n - 1] == '\n') break;
    }
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, micros);
}
BENCHMARK(BM_BareEcho)->UseRealTime();

// The floor of any design with a reader thread: the same echo, but the
// line is read on a second thread and handed to the caller through a
// condition variable, with no parsing at all.
void BM_ThreadedEcho(benchmark::State& state) {
  Child responder = start_responder();
  auto in = responder.take_stdin();
  auto out = responder.take_stdout();
  const std::string request = R"({"id":1,"jsonrpc":"2.0","method":"bench/ping","params":{}})" "\n";
  std::mutex mutex;
  std::condition_variable arrived;
  std::uint64_t lines = 0;
  std::thread reader([&] {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(out.get(), buffer, sizeof buffer);
      if (n <= 0) return;
      if (buffer[n - 1] != '\n') continue;
      std::lock_guard lock(mutex);
      ++lines;
      arrived.notify_one();
    }
  });
  std::vector<double> micros;
  std::uint64_t expected = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (::write(in.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) std::abort();
    ++expected;
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return lines == expected; });
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, micros);
  in.reset();
  reader.join();
}
BENCHMARK(BM_ThreadedEcho)->UseRealTime();

void BM_InnerCall(benchmark::State& state) {
  Child responder = start_responder();
  auto in = responder.take_stdin();
  auto out = responder.take_stdout();
  pid_t pid = responder.pid();
  auto inner = Inner::create(std::move(in), {std::move(responder), pid}, {}, [](const auto&) { return true; });
  if (!inner) std::abort();
  std::thread reader = quillora::acp::wire::start_reader(*inner, std::move(out));
  std::vector<double> micros;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto answer = (*inner)->call("bench/ping", quillora::base::json::object(), 10s, false);
    if (!answer) std::abort();
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  report(state, micros);
  (*inner)->request_stop();
  (*inner)->reap(1s);
  reader.join();
}
BENCHMARK(BM_InnerCall)->UseRealTime();

}  // namespace
