// Decoding a 64 MiB document payload, into a fresh buffer and in its own, beside OpenSSL's block decoder and a plain
// copy of the text.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>

#include "core/base64_loops.h"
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

// As the document actions decode a payload they are handed: in the text's own buffer. The text
// is put back between rounds, into the same memory, as a link's parsing leaves it.
void BM_DecodeOwnedPayload(benchmark::State& state) {
  const auto& text = payload_text();
  std::string buffer;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(text);
    state.ResumeTiming();
    auto bytes = ambrelin::decode_owned_base64_payload(std::move(buffer));
    benchmark::DoNotOptimize(bytes->data());
    state.PauseTiming();
    buffer = std::move(*bytes);
    state.ResumeTiming();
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

// Each decode loop over a text that the caches hold, into memory already touched: the loop's own
// speed, apart from the memory's.
void BM_DecodeLoopInCache(benchmark::State& state) {
  const auto body =
      std::string_view(payload_text()).substr(std::string_view("data:application/pdf;base64,").size(), 256 << 10);
  const auto loop = static_cast<ambrelin::base64_loops::DecodeLoop>(state.range(0));
  if (!ambrelin::base64_loops::available(loop)) {
    state.SkipWithError("the machine lacks this loop");
    return;
  }
  const ambrelin::base64_loops::ForcedDecodeLoop forced(loop);
  ambrelin::Base64Decoder decoder;
  decoder.reserve(body.size());
  for (auto _ : state) {
    decoder.reset();
    decoder.feed(body);
    benchmark::DoNotOptimize(decoder.decoded().data());
  }
  set_rate(state, body.size());
}

// What fresh memory alone costs: the 48 MiB a decode writes, advised to large pages and faulted
// in, untouched otherwise.
void BM_FreshOutputOnly(benchmark::State& state) {
  ambrelin::platform::SystemDesktop desktop;
  const std::size_t size = kBytes / 4 * 3 + ambrelin::LARGE_BUFFER_BYTES;
  for (auto _ : state) {
    std::string out;
    out.reserve(size);
    desktop.prefer_large_pages({out.data(), out.capacity()});
    for (std::size_t i = 0; i < size; i += 4096) out.data()[i] = 1;
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_DecodeBase64Payload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOwnedPayload)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpDecodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
// {0: scalar, 1: AVX2, 2: AVX-512 VBMI}
BENCHMARK(BM_DecodeLoopInCache)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreshOutputOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
