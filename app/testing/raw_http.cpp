/*
 * Runs a blocking loopback TCP client on its own io_context: send writes bytes exactly as given,
 * and every read goes through fill, which adds one chunk to pending_ or gives up at the deadline.
 * read_response cuts one response out of pending_ and leaves any later bytes for the next call,
 * while closed_within drains until the peer ends the connection.
 */
#include "testing/raw_http.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>

namespace ambrelin::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::vector<std::string> RawResponse::header_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : headers) names.push_back(name);
  return names;
}

std::optional<std::string> RawResponse::header(std::string_view name) const {
  // Returns the first match, so of duplicate headers only the earliest value is given.
  for (const auto& [n, value] : headers)
    if (boost::beast::iequals(n, name)) return value;
  return std::nullopt;
}

RawClient::RawClient(std::uint16_t port, std::optional<int> receive_buffer) : socket_(io_) {
  socket_.open(tcp::v4());
  // The receive buffer size is set before connect so the connection starts with it.
  if (receive_buffer) socket_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
  socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  socket_.set_option(tcp::no_delay(true));  // each send goes out as it is, a byte alone if it is one
}

void RawClient::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

void RawClient::close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool RawClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (ended_) return false;
  char chunk[64 * 1024];
  boost::system::error_code ec;
  std::size_t n = 0;
  // The handler runs only inside io_.run_until or io_.run below, so ec and n are written before
  // they are read.
  socket_.async_read_some(asio::buffer(chunk), [&](boost::system::error_code e, std::size_t k) {
    ec = e;
    n = k;
  });
  io_.restart();
  // Zero handlers run means the deadline passed; cancel makes the read finish with
  // operation_aborted, and run waits for that handler so chunk is no longer in use. This path
  // returns false without setting ended_, so a later call can still read.
  if (io_.run_until(deadline) == 0) {
    socket_.cancel();
    io_.restart();
    io_.run();
  }
  if (ec == asio::error::operation_aborted) return false;
  if (ec) {
    ended_ = true;
    return false;
  }
  pending_.append(chunk, n);
  return true;
}

std::optional<RawResponse> RawClient::read_response(bool to_head, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(deadline)) return std::nullopt;
  // head keeps the last header's CRLF so every line, the status line included, ends in one for the
  // loop below; pending_ drops the blank line as well.
  const std::string head = pending_.substr(0, end + 2);
  pending_.erase(0, end + 4);

  RawResponse response;
  std::size_t line_end = head.find("\r\n");
  const std::string status_line = head.substr(0, line_end);
  response.version = status_line.substr(0, status_line.find(' '));
  // Example: "HTTP/1.1 204 No Content" gives version "HTTP/1.1" and status 204.
  response.status = std::stoi(status_line.substr(response.version.size() + 1, 3));
  for (std::size_t at = line_end + 2; at < head.size(); at = line_end + 2) {
    line_end = head.find("\r\n", at);
    const std::string line = head.substr(at, line_end - at);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    response.headers.emplace_back(line.substr(0, colon), value);
  }

  // Responses without a body are returned at once, and any bytes after their head stay in
  // pending_.
  const bool bodiless = to_head || response.status / 100 == 1 || response.status == 204 || response.status == 304;
  if (bodiless) return response;
  if (const auto length = response.header("Content-Length")) {
    const std::size_t size = std::stoul(*length);
    while (pending_.size() < size)
      if (!fill(deadline)) return std::nullopt;
    response.body = pending_.substr(0, size);
    pending_.erase(0, size);
  } else {
    while (fill(deadline)) {}
    if (!ended_) return std::nullopt;
    response.body = std::exchange(pending_, {});
  }
  return response;
}

bool RawClient::closed_within(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (fill(deadline)) pending_.clear();
  return ended_;
}

std::optional<RawResponse> exchange(std::uint16_t port, std::string_view request) {
  RawClient client(port);
  client.send(request);
  return client.read_response(request.starts_with("HEAD "));
}

}  // namespace ambrelin::testing
