// The document actions on a 64 MiB document, beside the plain reading, decoding and writing they
// cannot avoid, and our base64 encoder beside OpenSSL's block encoder.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/base64.h"
#include "core/email.h"
#include "core/payload.h"
#include "platform/platform.h"
#include "core/print.h"

namespace {

// 64 << 20 = 67,108,864 bytes. This is both the document's size and the byte count every benchmark
// here reports per round.
constexpr std::size_t kBytes = 64u << 20;

// Built once, on first call, from a fixed seed, so every run and every benchmark sees the same
// bytes. Five bytes are replaced with five, so the size stays at kBytes and the content starts
// with the PDF signature.
const std::string& document() {
  static const std::string bytes = [] {
    std::string b(kBytes, '\0');
    std::mt19937_64 rng(7);
    for (auto& c : b) c = static_cast<char>(rng());
    b.replace(0, 5, "%PDF-");
    return b;
  }();
  return bytes;
}

// The document's base64 text, built once and shared. It is about four thirds of kBytes, and the
// print and decode benchmarks start from it.
const std::string& payload() {
  static const std::string text = [] {
    std::string t;
    ambrelin::base64_encode_append(t, document());
    return t;
  }();
  return text;
}

// Benchmarks write under a temporary folder of their own and fake the desktop.
struct Setting {
  // mkdtemp turns the X's into a unique suffix and creates the folder. Pointing TMPDIR at it makes
  // later temporary-path lookups in the process resolve inside dir, which is why the benchmarks
  // clear paths under dir.
  Setting() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ambrelin-bench-XXXXXX").string();
    dir = ::mkdtemp(pattern.data());
    ::setenv("TMPDIR", dir.c_str(), 1);
    ambrelin::platform::write_file(dir / "document.pdf", document()).value();
  }
  // Runs at static destruction after the benchmarks finish and removes everything the rounds left
  // behind.
  ~Setting() { std::filesystem::remove_all(dir); }
  // Both overrides succeed at once with empty results, so the timings leave out real printing and
  // file opening.
  struct Fake final : ambrelin::platform::SystemDesktop {
    ambrelin::PrintResult print(const std::filesystem::path&) override { return {}; }
    ambrelin::Result<void> open_file(const std::filesystem::path&) override { return {}; }
  } desktop;
  std::filesystem::path dir;
};

// A function-local static, so the folder and document are made on first use inside a benchmark,
// not during static initialisation.
Setting& setting() {
  static Setting s;
  return s;
}

// Counts kBytes per round even where the work reads the longer base64 text, so all rates compare
// on the document's size.
void per_document(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// The actions write new files each time; so do their baselines, and the old ones go untimed.
void remove_untimed(benchmark::State& state, const std::filesystem::path& path) {
  state.PauseTiming();
  std::filesystem::remove_all(path);
  state.ResumeTiming();
}

void BM_Base64Encode(benchmark::State& state) {
  const auto& bytes = document();
  std::string out;
  for (auto _ : state) {
    out.clear();
    ambrelin::base64_encode_append(out, bytes);
    benchmark::DoNotOptimize(out.data());
  }
  per_document(state);
}

// EVP_EncodeBlock writes a terminating NUL after the text, hence the extra byte. 67,108,864 fits
// in an int, so the cast keeps the whole length.
void BM_EvpEncodeBlock(benchmark::State& state) {
  const auto& bytes = document();
  std::string out(ambrelin::base64_encoded_size(bytes.size()) + 1, '\0');
  for (auto _ : state) {
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    benchmark::DoNotOptimize(n);
  }
  per_document(state);
}

// An application on the benchmarks' desktop, with the state the document actions keep.
ambrelin::AppHandle bench_app() {
  // The aliasing constructor with an empty owner points at the static Setting's desktop without
  // owning it. The handle must not outlive that static.
  ambrelin::AppHandle app({std::shared_ptr<ambrelin::Desktop>(), &setting().desktop},
                          std::make_shared<ambrelin::StandardConsole>());
  (void)app.manage(std::make_shared<ambrelin::PrintJobCounter>());  // a new handle holds nothing yet
  (void)app.manage(std::make_shared<ambrelin::DraftOffice>());
  return app;
}

// A failed action ends the benchmark with its error. The drafts folder is removed untimed after
// every round, so each round writes into an empty place.
void BM_OpenOutlookWithAttachment(benchmark::State& state) {
  const auto file = (setting().dir / "document.pdf").string();
  const auto app = bench_app();
  for (auto _ : state) {
    auto outcome = ambrelin::open_outlook_with_attachment(app, file, {"ann@example.org"}, "Hello", "Invoice");
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    remove_untimed(state, setting().dir / "vsk-ambrelin" / "drafts");
  }
  per_document(state);
}

// The unavoidable part of a draft: read the file, then write as many bytes as its base64 text
// would take, with no encoding done.
void BM_ReadAndWriteDraftSize(benchmark::State& state) {
  const auto file = setting().dir / "document.pdf";
  const auto copy = setting().dir / "copy.eml";
  for (auto _ : state) {
    auto bytes = ambrelin::platform::read_file(file);
    std::string draft(ambrelin::base64_encoded_size(bytes->size()), 'x');
    ambrelin::platform::write_file(copy, draft).value();
    remove_untimed(state, copy);
  }
  per_document(state);
}

void BM_PrintPdf(benchmark::State& state) {
  const auto app = bench_app();
  for (auto _ : state) {
    // A link's text of the document is its own, and is handed over.
    state.PauseTiming();
    std::string text = payload();
    state.ResumeTiming();
    auto outcome = ambrelin::print_pdf(app, std::move(text), "document.pdf");
    if (!outcome) state.SkipWithError(outcome.error().c_str());
    // The action's whole output tree is dropped untimed, not one file, since it writes under
    // TMPDIR.
    remove_untimed(state, setting().dir / "vsk-ambrelin");
  }
  per_document(state);
}

// The baseline for printing: decode the same payload into a new buffer and write it, with no print
// step.
void BM_DecodeAndWrite(benchmark::State& state) {
  const auto file = setting().dir / "decoded.pdf";
  for (auto _ : state) {
    auto bytes = ambrelin::decode_base64_payload(payload());
    ambrelin::platform::write_file(file, *bytes).value();
    remove_untimed(state, file);
  }
  per_document(state);
}

BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpEncodeBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOutlookWithAttachment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndWriteDraftSize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrintPdf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAndWrite)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
