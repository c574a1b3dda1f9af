// Registering the MCP server in a 10 MiB pretty-printed ".claude.json"
// (query, insertion, staged replace, ownership record, fresh list) beside
// a bare nlohmann parse of the same text, interleaved; "ratio" is
// registration / parse.

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <vector>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "bench/compare.h"
#include "mcp_setup/set.h"

namespace {
namespace fs = std::filesystem;
using namespace quillora;

std::string pretty_config() {
  std::string text = "{\n  \"projects\": {\n";
  for (int i = 0; text.size() < (10u << 20); ++i) {
    text += fmt::format(
        "    \"/home/user/project-{}\": {{\n      \"allowedTools\": [\"Read\", \"Edit\"],\n      \"history\": [\n"
        "        {{ \"display\": \"fix the build of part {}\", \"pastedContents\": {{}} }}\n      ],\n"
        "      \"lastCost\": {}.25,\n      \"trusted\": true\n    }},\n",
        i, i, i);
  }
  text +=
      "    \"/last\": {}\n  },\n  \"mcpServers\": {\n    \"notes\": {\n      \"command\": \"notes\",\n"
      "      \"args\": []\n    }\n  }\n}\n";
  return text;
}

void BM_RegisterVsBareParse(benchmark::State& state) {
  auto dir = base::TempDir::create("quillora-bench-");
  if (!dir) {
    state.SkipWithError(dir.error().c_str());
    return;
  }
  const fs::path home = fs::canonical(dir->path());
  const fs::path file = home / ".claude.json";
  const fs::path record = home / ".claude.json.quillora-mcp";
  const std::string text = pretty_config();
  const mcp_setup::ServerCommand entry{"/usr/bin/node", {"/opt/quillora/bin/quillora", "mcp"}};
  std::vector<double> ours_ms, bare_ms;
  bool ok = true;
  for (auto _ : state) {
    // Each registration starts from the original file, put back unmeasured.
    ok = base::write_atomic(file, text).has_value() && ok;
    ::unlink(record.c_str());
    ours_ms.push_back(quillora::bench::time_ms(
        [&] {
          auto listed = mcp_setup::set(home, mcp_setup::ClientId::kClaudeCode, entry);
          return listed.has_value() && listed->size() == 1 && (*listed)[0].managed;
        },
        ok));
    bare_ms.push_back(quillora::bench::time_ms(
        [&] {
          auto parsed = base::json::parse(text, nullptr, false);
          benchmark::DoNotOptimize(parsed);
          return !parsed.is_discarded();
        },
        ok));
  }
  if (!ok) state.SkipWithError("a run failed");
  const double ours = quillora::bench::median_ms(ours_ms);
  const double bare = quillora::bench::median_ms(bare_ms);
  state.counters["ours_ms"] = ours;
  state.counters["bare_ms"] = bare;
  state.counters["ratio"] = bare > 0 ? ours / bare : 0;
  state.SetLabel(fmt::format("{:.1f} MiB", static_cast<double>(text.size()) / 1048576.0));
}
BENCHMARK(BM_RegisterVsBareParse)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
