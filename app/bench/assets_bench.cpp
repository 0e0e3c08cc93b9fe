// A get of each embedded asset beside a std::unordered_map lookup followed by the same Brotli
// decode: the perfect hash and the one key comparison should cost next to nothing.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>

#include "core/assets.h"

namespace {

using ambrelin::embedded_asset_table;

void BM_Get(benchmark::State& state, std::string key) {
  const ambrelin::EmbeddedAssets assets(embedded_asset_table());
  for (auto _ : state) {
    auto bytes = assets.get(key);
    benchmark::DoNotOptimize(bytes->data());
  }
}

void BM_UnorderedMapThenDecode(benchmark::State& state, std::string key) {
  std::unordered_map<std::string, std::span<const std::uint8_t>> map;
  for (const auto& entry : embedded_asset_table().entries) map.emplace(entry.key, entry.stored);
  for (auto _ : state) {
    auto bytes = ambrelin::brotli_decode(map.find(key)->second);
    benchmark::DoNotOptimize(bytes->data());
  }
}

const bool registered = [] {
  for (const auto& entry : embedded_asset_table().entries) {
    const std::string key(entry.key);
    benchmark::RegisterBenchmark(("BM_Get" + key).c_str(), BM_Get, key);
    benchmark::RegisterBenchmark(("BM_UnorderedMapThenDecode" + key).c_str(), BM_UnorderedMapThenDecode, key);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
