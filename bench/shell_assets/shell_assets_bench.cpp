// Serving the embedded pages: what one web-view request costs, from the path lookup through
// the Brotli decompression of the file, for the page script, the page document and a path
// that falls back to the document.

#include <benchmark/benchmark.h>

#include <stdexcept>
#include <string>

#include "shell/assets.h"

namespace larkscrib::shell {
namespace {

const AssetTable& table() {
  static const AssetTable embedded = embedded_asset_table();
  return embedded;
}

std::string script_key() {
  for (const AssetFile& file : table().files()) {
    if (file.key.ends_with(".js")) return std::string(file.key);
  }
  throw std::runtime_error("no page script embedded");
}

void serve(benchmark::State& state, const std::string& path) {
  std::size_t compressed = 0;
  for (const AssetFile& file : table().files()) {
    if (path.ends_with(file.key)) compressed = file.compressed.size();
  }
  std::size_t served = 0;
  for (auto _ : state) {
    Result<ServedAsset> asset = table().serve(path);
    if (!asset.ok()) throw std::runtime_error(asset.error());
    served = asset->bytes.size();
    benchmark::DoNotOptimize(asset->bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served));
  state.counters["served_bytes"] = static_cast<double>(served);
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
}

void BM_ServePageScript(benchmark::State& state) { serve(state, script_key()); }
void BM_ServePageDocument(benchmark::State& state) { serve(state, "/index.html"); }
// "/settings" names no file: three misses, then the page document.
void BM_ServeFallbackPath(benchmark::State& state) { serve(state, "/settings"); }

// The lookup alone: a key that no file has, so nothing is decompressed.
void BM_LookupMiss(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(table().get("/assets/missing.js"));
}

BENCHMARK(BM_ServePageScript);
BENCHMARK(BM_ServePageDocument);
BENCHMARK(BM_ServeFallbackPath);
BENCHMARK(BM_LookupMiss);

}  // namespace
}  // namespace larkscrib::shell

BENCHMARK_MAIN();
