#pragma once
// A client over a plain loopback socket, for tests where the bytes on the wire matter: header
// order, letter case and duplicates going out, and exactly what the server writes back.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ambrelin::testing {

struct RawResponse {
  std::string version;  // "HTTP/1.1"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
  std::string body;

  std::vector<std::string> header_names() const;
  // The first header of the name, compared without regard to letter case.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class RawClient {
 public:
  // A small receive buffer lets a client that does not read fill the server's side quickly.
  explicit RawClient(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt);

  void send(std::string_view bytes);
  // One answer. Nothing when it is not complete within the timeout or the connection ends first.
  // An answer to HEAD has no body whatever its Content-Length says.
  [[nodiscard]] std::optional<RawResponse> read_response(bool to_head = false,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // True when the server ends the connection within the timeout; what it still sends is dropped.
  bool closed_within(std::chrono::milliseconds timeout);
  void close();

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string pending_;
  bool ended_ = false;
};

// One request on a fresh connection, and its answer.
[[nodiscard]] std::optional<RawResponse> exchange(std::uint16_t port, std::string_view request);

}  // namespace ambrelin::testing
