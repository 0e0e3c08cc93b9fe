// The Windows layer's tests. Started with "--child ROLE ..." the program plays the other process
// of a test instead: a later start, a second listener, a program with a given command line.
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wide.h"

namespace {

using ambrelin::platform::windows::narrow;

int child(const std::vector<std::wstring>& args) {
  const std::wstring& role = args.at(0);
  if (role == L"claim") {
    auto claim = ambrelin::platform::claim_instance(narrow(args.at(1)));
    if (!claim) return 1;
    return *claim == ambrelin::platform::InstanceClaim::first ? 10 : 11;
  }
  if (role == L"hand-over") {
    auto answer = ambrelin::platform::hand_over(narrow(args.at(1)), std::stoull(args.at(2)), narrow(args.at(3)));
    return answer ? static_cast<int>(*answer) : 100;
  }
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
