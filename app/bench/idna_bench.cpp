// Domain to ASCII of hosts of 1 KiB, 64 KiB and 1 MiB made of many short non-ASCII labels, ours
// beside ICU's: ours should hold its rate as the host grows.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "core/idna.h"
#include "testing/linux/icu_idna.h"

namespace {

// Labels such as people write them: mixed case, mapped letters, marks that compose, joiners.
std::string host(std::size_t bytes) {
  static const char* const kLabels[] = {
      "Bücher",     "ΕΛΛΗΝΙΚΆ",      "пример", "例え",   "faß",    "ශ්‍රී", "نامه‌ای", "ｗｉｋｉ",
      "cafe\u0301", "xn--bcher-kva", "straße", "한국어", "δοκιμή", "ÅNGSTRÖM",        "עברית",
  };
  std::mt19937_64 rng(42);
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += '.';
    out += kLabels[rng() % std::size(kLabels)];
  }
  return out;
}

void BM_DomainToAscii(benchmark::State& state) {
  const auto input = host(static_cast<std::size_t>(state.range(0)));
  if (!ambrelin::domain_to_ascii(input)) state.SkipWithError("the host failed");
  for (auto _ : state) benchmark::DoNotOptimize(ambrelin::domain_to_ascii(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_IcuDomainToAscii(benchmark::State& state) {
  const auto input = host(static_cast<std::size_t>(state.range(0)));
  if (ambrelin::testing::icu_domain_to_ascii(input).ascii != ambrelin::domain_to_ascii(input))
    state.SkipWithError("ICU gave another answer");
  for (auto _ : state) benchmark::DoNotOptimize(ambrelin::testing::icu_domain_to_ascii(input));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_DomainToAscii)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IcuDomainToAscii)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
