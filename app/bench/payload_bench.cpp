// Decoding a 64 MiB document payload, beside OpenSSL's block decoder and a plain copy of the text.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>

#include "core/payload.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kBytes = 64u << 20;

const std::string& payload_text() {
  static const std::string text = [] {
    std::string bytes(kBytes, '\0');
    std::mt19937_64 rng(42);
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    return "data:application/pdf;base64," + out;
  }();
  return text;
}

void set_rate(benchmark::State& state, std::size_t text_size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text_size));
}

// As the document actions decode: the output advised to large pages through the system's desktop.
void BM_DecodeBase64Payload(benchmark::State& state) {
  const auto& text = payload_text();
  ambrelin::platform::SystemDesktop desktop;
  for (auto _ : state) {
    auto bytes = ambrelin::decode_base64_payload(text, ambrelin::large_pages_of(desktop));
    benchmark::DoNotOptimize(bytes->data());
  }
  set_rate(state, text.size());
}

void BM_EvpDecodeBlock(benchmark::State& state) {
  const auto& text = payload_text();
  const auto body = std::string_view(text).substr(text.find(',') + 1);
  std::string out(body.size() / 4 * 3, '\0');
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(body.data()), static_cast<int>(body.size()));
    benchmark::DoNotOptimize(n);
  }
  set_rate(state, text.size());
}

void BM_Memcpy(benchmark::State& state) {
  const auto& text = payload_text();
  std::string out(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(out.data(), text.data(), text.size());
    benchmark::ClobberMemory();
  }
  set_rate(state, text.size());
}

BENCHMARK(BM_DecodeBase64Payload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
