#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"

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
  EXPECT_EQ(run_child({L"hand-over", wid, L"1542", L"x"}), 100u);  // no window yet: nobody to reach

  struct Received {
    std::uint64_t id;
    std::string data;
    bool sender_waiting;
  };
  std::vector<Received> received;
  HANDLE sender = nullptr;
  ASSERT_TRUE(serve_hand_overs(id, [&](std::uint64_t message, std::string_view data) -> std::uint64_t {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    received.push_back({message, std::string(data), ::WaitForSingleObject(sender, 0) == WAIT_TIMEOUT});
    return message == 1542 ? 1 : 7;
  }));

  const HWND window = ::FindWindowW((wid + L"-sic").c_str(), (wid + L"-siw").c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(::IsWindowVisible(window));
  EXPECT_TRUE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);

  const std::wstring link = L"C:\\Users\\\u00c5sa|Z:\\app\\veltrasko-ambrelin.exe|vsk-ambrelin://print/print-pdf?a=1|b";
  const std::pair<std::wstring, DWORD> sends[] = {{L"1542", 1}, {L"99", 7}};
  for (const auto& [message, answer] : sends) {
    auto child = start_child({L"hand-over", wid, message, link});
    sender = child.process;
    EXPECT_EQ(child.pump_until_done(), answer);
  }
  ASSERT_EQ(received.size(), 2u);
  const std::string text = windows::narrow(link);
  EXPECT_EQ(received[0].id, 1542u);
  EXPECT_EQ(received[0].data, text);  // the NUL that ends it on the wire is not part of it
  EXPECT_TRUE(received[0].sender_waiting);
  EXPECT_EQ(received[1].id, 99u);
  EXPECT_EQ(received[1].data, text);
}

}  // namespace
}  // namespace ambrelin::platform
