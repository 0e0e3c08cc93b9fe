#include "platform/listener.h"

#include <winsock2.h>

namespace ambrelin::platform {

// Windows lets a second socket bind a port held with address reuse; exclusive use keeps every
// other program off the bridge's port while we hold it.
void prepare_listener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  using exclusive_address_use = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive_address_use(true), ec);
}

}  // namespace ambrelin::platform
