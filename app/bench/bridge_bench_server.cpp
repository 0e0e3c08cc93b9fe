// The local bridge on a given address with printing and drafting faked, for http_bench.sh.
// SIGTERM or SIGINT stops it cleanly, so that /usr/bin/time can report on it.
#include <csignal>
#include <cstdio>
#include <thread>

#include "core/email.h"
#include "core/print.h"
#include "program/bridge.h"
#include "platform/platform.h"

namespace {

class FakeDesktop final : public ambrelin::platform::SystemDesktop {
 public:
  ambrelin::PrintResult print(const std::filesystem::path&) override { return {}; }
  ambrelin::Result<void> open_file(const std::filesystem::path&) override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
    return 2;
  }
  // Blocked before any thread starts, so that only the waiter below ever takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto server = ambrelin::HttpServer::create(argv[1]);
  if (!server) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", argv[1], server.error().c_str());
    return 1;
  }
  std::thread waiter([&] {
    int signal = 0;
    sigwait(&stop_signals, &signal);
    (*server)->stop();
  });
  ambrelin::AppHandle app(std::make_shared<FakeDesktop>(), std::make_shared<ambrelin::StandardConsole>());
  (void)app.manage(std::make_shared<ambrelin::PrintJobCounter>());  // a new handle holds nothing yet
  (void)app.manage(std::make_shared<ambrelin::DraftOffice>());
  ambrelin::serve_bridge(app, **server);
  waiter.join();
}
