// The Windows layer's tests. Started with "--child ROLE ..." the program plays the other process
// of a test instead: a later start, a stand-in for the running instance, a sender of hostile
// messages, a second listener, a program with a given command line.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/package.h"
#include "platform/platform.h"
#include "platform/wide.h"
#include "platform/windows/tests/support.h"

namespace {

using ambrelin::platform::windows::narrow;

HWND hand_over_window(const std::wstring& identifier) {
  return ::FindWindowW((identifier + L"-sic").c_str(), (identifier + L"-siw").c_str());
}

// The answer, or 0 when the receiver never took the message in ten seconds.
LRESULT send_copy_data(HWND window, std::uint64_t id, std::string_view bytes) {
  COPYDATASTRUCT copy{};
  copy.dwData = static_cast<ULONG_PTR>(id);
  copy.cbData = static_cast<DWORD>(bytes.size());
  copy.lpData = const_cast<char*>(bytes.data());
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy), SMTO_NORMAL, 10000, &answer))
    return 0;
  return static_cast<LRESULT>(answer);
}

// What any process of the session could send the hidden window to end it or to swamp it. 0 when
// the window takes none of it, still stands and still answers.
int assail(const std::wstring& identifier) {
  const HWND window = hand_over_window(identifier);
  if (!window) return 100;
  DWORD_PTR ignored = 0;
  ::SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 10000, &ignored);
  ::SendMessageTimeoutW(window, WM_SYSCOMMAND, SC_CLOSE, 0, SMTO_NORMAL, 10000, &ignored);
  // Wine gives up on the 16 MiB before the window sees them; Windows delivers them.
  const LRESULT huge = send_copy_data(window, 1542, std::string(std::size_t{16} << 20, '\0'));
  const LRESULT over_a_mebibyte = send_copy_data(window, 1542, std::string((std::size_t{1} << 20) + 1, '\0'));
  const LRESULT no_nul = send_copy_data(window, 1542, "x|y");
  const LRESULT empty = send_copy_data(window, 1542, "");
  if (huge != 0 || over_a_mebibyte != 0 || no_nul != 0 || empty != 0) return 1;
  if (!::IsWindow(window) || hand_over_window(identifier) != window) return 2;
  return send_copy_data(window, 7, std::string_view("x", 2)) == 1 ? 0 : 3;
}

// What a stand-in for the running instance received: every WM_COPYDATA as it came.
std::wstring g_received_log;

LRESULT CALLBACK stand_in_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return ::DefWindowProcW(window, message, wparam, lparam);
  const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  std::ofstream out(std::filesystem::path(g_received_log), std::ios::binary | std::ios::app);
  out << copy->dwData << ' ' << copy->cbData << ' ';
  out.write(static_cast<const char*>(copy->lpData), copy->cbData);
  return 1;
}

// ID LOG PROGRAM CWD ARGS...: owns the instance's mutex and a window of its class and title, starts
// PROGRAM in CWD with ARGS as a later start and records, into LOG, what it hands over: the
// identifier, the length and the bytes. Its exit code is the program's.
int stand_in(const std::vector<std::wstring>& args) {
  const std::wstring& identifier = args.at(1);
  g_received_log = args.at(2);
  if (!::CreateMutexW(nullptr, TRUE, (identifier + L"-sim").c_str())) return 101;
  const std::wstring class_name = identifier + L"-sic";
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = stand_in_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = class_name.c_str();
  if (!::RegisterClassExW(&window_class)) return 102;
  if (!::CreateWindowExW(WS_EX_TOOLWINDOW, class_name.c_str(), (identifier + L"-siw").c_str(), WS_POPUP, 0, 0, 0, 0,
                         nullptr, nullptr, window_class.hInstance, nullptr))
    return 103;
  std::vector<std::wstring> command(args.begin() + 3, args.end());
  command.erase(command.begin() + 1);  // the working directory is no argument
  auto program = ambrelin::platform::testing::start_program(command, args.at(4));
  return static_cast<int>(program.pump_until_done());
}

// PROGRAM: 0 when the program file carries its icon first, and the version information of its
// package; else the number of the first thing missing.
int resources(const std::wstring& program) {
  HICON icon = nullptr;
  if (::ExtractIconExW(program.c_str(), 0, &icon, nullptr, 1) != 1 || !icon) return 1;
  ::DestroyIcon(icon);
  DWORD ignored = 0;
  std::vector<char> info(::GetFileVersionInfoSizeW(program.c_str(), &ignored));
  if (info.empty() || !::GetFileVersionInfoW(program.c_str(), 0, static_cast<DWORD>(info.size()), info.data()))
    return 2;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) ||
      fixed->dwFileVersionMS != MAKELONG(AMBRELIN_VERSION_MINOR, AMBRELIN_VERSION_MAJOR) ||
      fixed->dwFileVersionLS != MAKELONG(0, AMBRELIN_VERSION_PATCH))
    return 3;
  const std::pair<const wchar_t*, std::string_view> texts[] = {
      {L"ProductName", AMBRELIN_PRODUCT_NAME},         {L"FileDescription", AMBRELIN_DESCRIPTION},
      {L"FileVersion", AMBRELIN_VERSION_TEXT},         {L"ProductVersion", AMBRELIN_VERSION_TEXT},
      {L"OriginalFilename", "veltrasko-ambrelin.exe"},
  };
  int code = 4;
  for (const auto& [name, expected] : texts) {
    wchar_t* text = nullptr;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &size) ||
        narrow(std::wstring_view(text, size ? size - 1 : 0)) != expected)
      return code;
    ++code;
  }
  return 0;
}

int child(const std::vector<std::wstring>& args) {
  const std::wstring& role = args.at(0);
  if (role == L"claim") {
    auto claim = ambrelin::platform::claim_instance(narrow(args.at(1)));
    if (!claim) return 1;
    return *claim == ambrelin::platform::InstanceClaim::first ? 10 : 11;
  }
  if (role == L"hand-over") {
    // ID CWD ARGS...: a later start through the Windows layer.
    ambrelin::LaterStart start{narrow(args.at(2)), {}};
    for (std::size_t i = 3; i < args.size(); ++i) start.args.push_back(narrow(args[i]));
    return ambrelin::platform::hand_over(narrow(args.at(1)), start) ? 1 : 100;
  }
  if (role == L"send") {
    // ID DWDATA TEXT: a raw WM_COPYDATA of the text and a NUL; its answer.
    const HWND window = hand_over_window(args.at(1));
    if (!window) return 100;
    std::string bytes = narrow(args.at(3));
    bytes.push_back('\0');
    return static_cast<int>(send_copy_data(window, std::stoull(args.at(2)), bytes));
  }
  if (role == L"assail") return assail(args.at(1));
  if (role == L"resources") return resources(args.at(1));
  if (role == L"stand-in") return stand_in(args);
  if (role == L"bind") {
    // Another program on the port, asking for address reuse as loosely written servers do.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io);
    boost::system::error_code ec;
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
    acceptor.bind({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(std::stoi(args.at(1)))},
                  ec);
    return ec ? 1 : 0;
  }
  if (role == L"args") {
    // Its own arguments, one UTF-8 line each, into the file named first.
    std::ofstream out(std::filesystem::path(args.at(1)), std::ios::binary);
    for (const auto& arg : ambrelin::platform::command_line(0, nullptr)) out << arg << '\n';
    out << "cwd=" << ambrelin::platform::current_dir_text() << '\n';
    return 0;
  }
  return 99;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (count >= 3 && std::wstring_view(wide[1]) == L"--child") return child({wide + 2, wide + count});
  ::LocalFree(wide);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
