// A whole chunked transfer beside one join of the same chunk texts. The completion is refused at
// the file-name check, so that the action costs nothing and the store's own work is measured:
// taking the chunks in and decoding the document.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/chunk_store.h"
#include "core/print.h"
#include "core/payload.h"
#include "platform/platform.h"

namespace {

std::vector<ambrelin::ChunkParams> chunks_of(std::size_t total_bytes, std::size_t count, bool reversed) {
  const std::string text(total_bytes / count, 'A');
  std::vector<ambrelin::ChunkParams> chunks;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t index = reversed ? count - 1 - i : i;
    chunks.push_back({{"transfer_id", "bench"},
                      {"chunk_index", std::to_string(index)},
                      {"total_chunks", std::to_string(count)},
                      {"chunk_data", text},
                      {"file_name", "refused/name.pdf"}});
  }
  return chunks;
}

void BM_Transfer(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto chunks = chunks_of(bytes, static_cast<std::size_t>(state.range(1)), state.range(2) != 0);
  ambrelin::AppHandle app(std::make_shared<ambrelin::platform::SystemDesktop>(),
                          std::make_shared<ambrelin::StandardConsole>());
  (void)app.manage(std::make_shared<ambrelin::ChunkStore>());  // a new handle holds nothing yet
  (void)app.manage(std::make_shared<ambrelin::PrintJobCounter>());
  // Each chunk writes a console line; send them to /dev/null while measuring.
  std::fflush(stdout);
  const int saved = ::dup(1);
  const int null = ::open("/dev/null", O_WRONLY);
  ::dup2(null, 1);
  for (auto _ : state) {
    // The caller's chunks are fresh for every round, as a link's are, and are moved into the store.
    state.PauseTiming();
    auto round = chunks;
    state.ResumeTiming();
    for (auto& chunk : round)
      benchmark::DoNotOptimize(ambrelin::receive_chunk(app, std::move(chunk), ambrelin::TransferAction::Print));
  }
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(null);
  ::close(saved);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// One join into memory already touched, as BM_Memcpy copies: what the allocator gives a fresh
// string differs from run to run (fresh pages alone, touched ones after the transfers), and by more
// than the whole join.
void BM_Join(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto chunks = chunks_of(bytes, static_cast<std::size_t>(state.range(1)), false);
  std::string joined(bytes, '\0');
  for (auto _ : state) {
    joined.clear();
    for (const auto& chunk : chunks) joined += chunk.at("chunk_data");
    benchmark::DoNotOptimize(joined.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The join into fresh memory advised to large pages, as a decoded document's buffer is.
void BM_JoinFresh(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto chunks = chunks_of(bytes, static_cast<std::size_t>(state.range(1)), false);
  ambrelin::platform::SystemDesktop desktop;
  for (auto _ : state) {
    void* room = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
      state.SkipWithError("no memory");
      return;
    }
    char* joined = static_cast<char*>(room);
    desktop.prefer_large_pages({joined, bytes});
    for (const auto& chunk : chunks) {
      const auto& text = chunk.at("chunk_data");
      std::memcpy(joined, text.data(), text.size());
      joined += text.size();
    }
    benchmark::DoNotOptimize(room);
    ::munmap(room, bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The same end as a transfer now reaches, the decoded document, the way the store used to reach
// it: the chunks joined, then the joined text decoded by the action.
void BM_JoinThenDecode(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto chunks = chunks_of(bytes, static_cast<std::size_t>(state.range(1)), false);
  ambrelin::platform::SystemDesktop desktop;
  for (auto _ : state) {
    std::string joined;
    joined.reserve(bytes);
    for (const auto& chunk : chunks) joined += chunk.at("chunk_data");
    auto document = ambrelin::decode_base64_payload(joined, ambrelin::large_pages_of(desktop));
    benchmark::DoNotOptimize(document->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// What the store used to do: keep a copy of every chunk, then join the copies.
void BM_CopyThenJoin(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  const auto chunks = chunks_of(bytes, static_cast<std::size_t>(state.range(1)), false);
  for (auto _ : state) {
    std::vector<std::string> kept;
    for (const auto& chunk : chunks) kept.push_back(chunk.at("chunk_data"));
    std::string joined;
    joined.reserve(bytes);
    for (const auto& text : kept) joined += text;
    benchmark::DoNotOptimize(joined.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// {MiB, chunks, reversed}
BENCHMARK(BM_Transfer)
    ->Args({64, 1024, 0})
    ->Args({64, 1024, 1})
    ->Args({64, 65536, 0})
    ->Args({16, 1024, 0})
    ->Args({32, 1024, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Join)
    ->Args({64, 1024, 0})
    ->Args({64, 65536, 0})
    ->Args({16, 1024, 0})
    ->Args({32, 1024, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinFresh)->Args({64, 1024, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinThenDecode)->Args({64, 1024, 0})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyThenJoin)
    ->Args({64, 1024, 0})
    ->Args({64, 65536, 0})
    ->Args({16, 1024, 0})
    ->Args({32, 1024, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
