// Parsing a chunk deep link and building its ChunkParams, for "chunk_data" values of 256 KiB to
// 4 MiB: the rate should hold as the link grows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/deep_link.h"
#include "core/url.h"

namespace {

std::string chunk_link(std::size_t data_bytes) {
  constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937_64 rng(42);
  std::string data(data_bytes, 'A');
  for (auto& c : data) c = kAlphabet[rng() % 64];
  // A link carries "+" escaped, or it would arrive as a blank.
  std::string escaped;
  escaped.reserve(data.size() * 2);
  for (char c : data) escaped += c == '+' ? std::string("%2B") : std::string(1, c);
  return "vsk-ambrelin://email/send-email-chunk?transfer_id=3f2b9c1e-7a4d-4e0b-9c55-1d2e3f405162"
         "&chunk_index=0&total_chunks=1&chunk_data=" +
         escaped + "==";
}

void BM_ParseChunkLink(benchmark::State& state) {
  const auto link = chunk_link(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto url = ambrelin::parse_url(link);
    auto params = ambrelin::chunk_params_from_query(*url->query);
    benchmark::DoNotOptimize(params.at("chunk_data").data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * link.size()));
  state.counters["link_bytes"] = static_cast<double>(link.size());
}

BENCHMARK(BM_ParseChunkLink)->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
