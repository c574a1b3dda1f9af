// The speech engine exchange against what it cannot avoid. A 48 MiB reply
// read from the engine, parsed and its "result" taken, beside a bare
// `ordered_json::parse` of the same bytes already in memory (target 1.2x);
// and a whole exchange with an engine that answers at once, beside a bare
// spawn, write, read and wait of the same engine through the process layer
// (target 1.1x).

#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/process.h"
#include "compare.h"
#include "speech/speech.h"

namespace {

namespace fs = std::filesystem;
using namespace quillora;

// A folder with an engine script and its reply, for the whole run.
struct Scratch {
  Scratch() {
    base::ignore_sigpipe();
    auto made = base::TempDir::create("quillora-bench-speech");
    if (made) dir.emplace(std::move(*made));
  }
  fs::path write(const std::string& name, const std::string& content) const {
    fs::path path = dir->path() / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::optional<base::TempDir> dir;
};

const Scratch& scratch() {
  static Scratch made;
  return made;
}

// About 48 MiB: the result of a synthesis, parts of base64-like audio.
std::string big_reply() {
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (int n = 0; n < 47; ++n) {
    parts.push_back({{"key", std::to_string(n)}, {"durationMs", 1000 + n}, {"audio", std::string(1 << 20, 'Q')}});
  }
  return nlohmann::ordered_json{{"result", {{"parts", parts}}}}.dump();
}

speech::Engine engine_answering_with(const fs::path& reply) {
  fs::path script = scratch().write("engine-" + reply.filename().string(),
                                    "head -n 1 > /dev/null\nexec cat \"$2/" + reply.filename().string() + "\"\n");
  return speech::Engine{"/bin/sh", script, scratch().dir->path(), scratch().dir->path() / "speech-v1"};
}

const nlohmann::json kRequest = {{"operation", "synthesize"}, {"parts", {{{"text", "Hello"}}}}};

void BM_LargeReplyBesideBareParse(benchmark::State& state) {
  const std::string reply = big_reply();
  auto engine = engine_answering_with(scratch().write("big.json", reply));
  quillora::bench::compare(
      state,
      [&] {
        auto outcome = speech::run(engine, kRequest, nullptr);
        return outcome.has_value() && (*outcome)["parts"].size() == 47;
      },
      [&] {
        auto parsed = nlohmann::ordered_json::parse(reply);
        nlohmann::ordered_json result = std::move(parsed["result"]);
        return result["parts"].size() == 47;
      });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
}
BENCHMARK(BM_LargeReplyBesideBareParse)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_QuickEngineBesideBareRun(benchmark::State& state) {
  auto engine = engine_answering_with(scratch().write("small.json", R"({"result":1})"));
  const std::string line = kRequest.dump() + "\n";
  quillora::bench::compare(
      state, [&] { return speech::run(engine, kRequest, nullptr).has_value(); },
      [&] {
        base::Command command = base::Command::from_argv(speech::command_line(engine));
        command.in = base::Stdio::from_bytes(line);
        command.err = base::Stdio::null();
        auto ran = base::run(command);
        return ran.has_value() && ran->status.success() && ran->out == R"({"result":1})";
      });
}
BENCHMARK(BM_QuickEngineBesideBareRun)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace
