#pragma once
// How each system's listening socket is set up between opening and binding.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace ambrelin::platform {

void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace ambrelin::platform
