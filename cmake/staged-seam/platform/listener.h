/*
 * Declares prepare_listener, which takes a Boost.Asio TCP acceptor and reports failure through the
 * error_code out-parameter.
 */
#pragma once
#include <boost/asio/ip/tcp.hpp>
namespace ambrelin::platform {
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);
}
