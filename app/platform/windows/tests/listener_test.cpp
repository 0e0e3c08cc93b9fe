#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "platform/listener.h"
#include "platform/windows/tests/support.h"

namespace ambrelin::platform {
namespace {

using testing::run_child;

// The bridge's listener holds its port alone: another program asking for address reuse is refused
// while we hold it, and gets the port once we let go.
TEST(WindowsListener, NoOtherProgramBindsThePortBesideOurs) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(boost::asio::ip::tcp::v4(), ec);
  ASSERT_FALSE(ec);
  prepare_listener(acceptor, ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0}, ec);
  ASSERT_FALSE(ec) << ec.message();
  acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
  ASSERT_FALSE(ec);
  const std::wstring port = std::to_wstring(acceptor.local_endpoint().port());

  EXPECT_EQ(run_child({L"bind", port}), 1u);
  acceptor.close();
  EXPECT_EQ(run_child({L"bind", port}), 0u);
}

}  // namespace
}  // namespace ambrelin::platform
