#pragma once
// The bridge's embedded HTTP/1.1 server. A thread of its own accepts connections and reads request
// heads, many at once; the caller takes the complete heads one at a time and does all the handling.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrelin {

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

// Bounds that keep one stalled client from holding the one thread that answers.
struct HttpServerLimits {
  std::chrono::milliseconds head_timeout = std::chrono::seconds(10);   // a request head must arrive in this time
  std::chrono::milliseconds stall_timeout = std::chrono::seconds(10);  // longest pause in a body or an answer
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(30);   // a kept-alive connection without a request
  std::uint64_t body_limit = std::uint64_t{256} << 20;
  // A body as a whole must keep up a least rate: it is cut once the time since it was asked for
  // passes body_grace plus its bytes so far at body_rate (bytes a second). A body of n bytes thus
  // has at most body_grace + n / body_rate, however it is framed; a trickle gets about body_grace.
  std::chrono::milliseconds body_grace = std::chrono::seconds(10);
  std::uint64_t body_rate = std::uint64_t{1} << 20;
};

// An answer: a status, headers in the order appended, and a body (empty for none).
class HttpResponse {
 public:
  // Status 200 until set otherwise; "Content-Type: text/plain; charset=UTF-8" is its first header.
  static HttpResponse text(std::string body);
  static HttpResponse empty(unsigned status);

  void set_status(unsigned status) { status_ = status; }
  void append_header(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }

  unsigned status() const { return status_; }
  const std::vector<HttpHeader>& headers() const { return headers_; }
  std::string& body() { return body_; }

 private:
  HttpResponse(unsigned status, std::string body) : status_(status), body_(std::move(body)) {}
  unsigned status_;
  std::vector<HttpHeader> headers_;
  std::string body_;
};

struct BodyError {
  bool too_large;  // over the server's body limit; nothing of the body was read
  std::string text;
  bool operator==(const BodyError&) const = default;
};

namespace detail {
class HttpConnection;
}

// One request whose head is complete. It does not outlive its server.
class HttpRequest {
 public:
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&&) noexcept = default;
  ~HttpRequest();

  std::string_view method() const { return method_; }
  std::string_view url() const { return url_; }                        // the request target as received
  const std::vector<HttpHeader>& headers() const { return headers_; }  // as received, in order

  // Reads the rest of the body to its end. A client that waits for "100 Continue" gets it now.
  std::expected<std::string, BodyError> read_body();

  // The same, handing the body to `sink` in pieces as they arrive, none kept. The sink runs on
  // the server's thread while this call waits for it, so it sees this thread's state.
  std::expected<void, BodyError> read_body(const std::function<void(std::string_view)>& sink);

  // Writes the answer, the server's own Date, Server and Content-Length headers after its own;
  // the request is used up. An error tells that the answer could not be sent.
  std::expected<void, std::string> respond(HttpResponse response) &&;

 private:
  friend class detail::HttpConnection;
  HttpRequest(std::shared_ptr<detail::HttpConnection> connection, std::string method, std::string url,
              std::vector<HttpHeader> headers);

  std::shared_ptr<detail::HttpConnection> connection_;
  std::string method_;
  std::string url_;
  std::vector<HttpHeader> headers_;
};

class HttpServer {
 public:
  // Listens on "host:port"; port 0 takes a free one. The error is the system's text.
  static std::expected<std::unique_ptr<HttpServer>, std::string> create(std::string_view address,
                                                                        HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Blocks until the next complete request head, in the order they arrived; nothing once the
  // server has failed or was stopped, and nothing ever after.
  std::optional<HttpRequest> next_request();

  // Ends the server as a failure would; safe from any thread.
  void stop();

  std::uint16_t port() const;

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelin
