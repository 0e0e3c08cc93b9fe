#include "platform/listener.h"

namespace ambrelin::platform {

// Lets a restart bind while old connections linger; a port held by a live listener stays
// refused. (On Windows the same option would let another process take the port.)
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ec);
}

}  // namespace ambrelin::platform
