// Serving from the embedded table decodes every file on request. Compare
// BM_ServeLargeAsset with BM_BareBrotliDecode: the serve path (lookup,
// windowed decode into a growing buffer, headers) should stay within 1.1x
// of one bare BrotliDecoderDecompress of the same bytes into a buffer of
// the right size.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>

#include <random>
#include <string>
#include <vector>

#include "config/assets.h"
#include "config/embed/compress.h"
#include "config/serve.h"

namespace {

using quillora::config::AssetEntry;
using quillora::config::AssetTable;

constexpr std::size_t kLargeSize = 1 << 20;

// Text-like bytes (words from a small vocabulary) so the stream compresses
// as the interface's scripts do, rather than being stored raw.
std::vector<std::uint8_t> large_asset() {
  static const char* const kWords[] = {"const ", "function ", "return ", "slide", "page", "(", ")", "{", "}",
                                       ";\n",    "=> ",        "import ", "deck",  "0x1f", "render", " "};
  std::mt19937 random(42);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(kLargeSize);
  while (bytes.size() < kLargeSize) {
    const std::string_view word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  bytes.resize(kLargeSize);
  return bytes;
}

struct Fixture {
  Fixture() : stored(quillora::config::embed::brotli_compress(large_asset(), 11)) {
    // The real index page next to a 1 MiB script, in key order.
    const auto embedded = quillora::config::embedded_assets();
    const AssetEntry* index = embedded.find("/index.html");
    entries.push_back({"/assets/large-0000.js", stored.data(), stored.size()});
    if (index != nullptr) entries.push_back(*index);
    table = AssetTable(entries);
  }
  std::vector<std::uint8_t> stored;
  std::vector<AssetEntry> entries;
  AssetTable table;
};

const Fixture& fixture() {
  static const Fixture instance;
  return instance;
}

void BM_ServeIndex(benchmark::State& state) {
  const auto& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto response = quillora::config::serve_asset(f.table, "quillora://localhost/index.html?start=home");
    bytes += response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ServeIndex);

void BM_ServeLargeAsset(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto response = quillora::config::serve_asset(f.table, "quillora://localhost/assets/large-0000.js");
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeSize);
}
BENCHMARK(BM_ServeLargeAsset)->Unit(benchmark::kMillisecond);

void BM_WindowedDecode(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto bytes = quillora::config::decode_brotli(f.stored);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeSize);
}
BENCHMARK(BM_WindowedDecode)->Unit(benchmark::kMillisecond);

void BM_BareBrotliDecode(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    std::vector<std::uint8_t> out(kLargeSize);
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(f.stored.size(), f.stored.data(), &size, out.data());
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != kLargeSize) state.SkipWithError("bare decode failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLargeSize);
}
BENCHMARK(BM_BareBrotliDecode)->Unit(benchmark::kMillisecond);

}  // namespace
