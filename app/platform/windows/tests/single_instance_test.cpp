#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"
#include "testing/recording_console.h"

namespace ambrelin::platform {
namespace {

using testing::run_child;
using testing::start_child;

// Each test claims names of its own: the mutex stays with this process until it ends.
std::string identifier(std::string_view test) {
  return "com.veltrasko.ambrelin.test-" + std::string(test) + "-" + std::to_string(::GetCurrentProcessId());
}

TEST(WindowsSingleInstance, TheFirstClaimOwnsTheMutexLaterOnesFindIt) {
  const std::string id = identifier("claim");
  EXPECT_EQ(run_child({L"claim", windows::widen(id)}), 10u);  // nobody holds it: the child is first
  EXPECT_EQ(claim_instance(id), InstanceClaim::first);        // and its mutex went with it
  EXPECT_EQ(run_child({L"claim", windows::widen(id)}), 11u);
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, windows::widen(id + "-sim").c_str());
  EXPECT_NE(mutex, nullptr);
  ::CloseHandle(mutex);
}

TEST(WindowsSingleInstance, LaterStartsHandOverToTheHiddenWindowAndWaitForTheAnswer) {
  const std::string id = identifier("hand-over");
  const std::wstring wid = windows::widen(id);
  EXPECT_EQ(run_child({L"hand-over", wid, L"C:\\", L"x"}), 100u);  // no window yet: nobody to reach

  struct Received {
    LaterStart start;
    bool sender_waiting;
  };
  std::vector<Received> received;
  HANDLE sender = nullptr;
  static ambrelin::testing::RecordingConsole console;  // the serving outlives the test
  ASSERT_TRUE(serve_hand_overs(id, console, [&](LaterStart start) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    received.push_back({std::move(start), ::WaitForSingleObject(sender, 0) == WAIT_TIMEOUT});
  }));

  const HWND window = ::FindWindowW((wid + L"-sic").c_str(), (wid + L"-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  // A message of another kind is answered without reaching the handler.
  const std::pair<std::vector<std::wstring>, DWORD> sends[] = {
      {{L"hand-over", wid, L"C:\\Users\\\u00c5sa", L"Z:\\app\\veltrasko-ambrelin.exe", L"vsk-ambrelin://p?a=1|b"}, 1},
      {{L"send", wid, L"99", L"C:\\|a"}, 1},
      {{L"send", wid, L"1542", L""}, 1},
  };
  for (const auto& [args, answer] : sends) {
    auto child = start_child(args);
    sender = child.process;
    EXPECT_EQ(child.pump_until_done(), answer) << windows::narrow(args[0]);
  }
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].start.cwd, "C:\\Users\\\xC3\x85sa");
  EXPECT_EQ(received[0].start.args,
            (std::vector<std::string>{"Z:\\app\\veltrasko-ambrelin.exe", "vsk-ambrelin://p?a=1", "b"}));
  EXPECT_TRUE(received[0].sender_waiting);
  EXPECT_EQ(received[1].start.cwd, "");  // an empty text is still a later start
  EXPECT_TRUE(received[1].start.args.empty());
  EXPECT_TRUE(console.err_lines().empty());
}

}  // namespace
}  // namespace ambrelin::platform
