#pragma once
// The bridge's embedded HTTP/1.1 server, on one event loop run by the thread that serves: every
// connection's head and body is read, and every answer written, without waiting on the others; a
// request is handled once it is complete, on that thread, one at a time.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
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
  // Connections open at once; past it, new ones wait in the listen queue.
  std::size_t max_connections = 256;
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

// A request head as received.
class HttpRequestHead {
 public:
  HttpRequestHead(std::string method, std::string url, std::vector<HttpHeader> headers,
                  std::optional<std::uint64_t> content_length = std::nullopt)
      : method_(std::move(method)),
        url_(std::move(url)),
        headers_(std::move(headers)),
        content_length_(content_length) {}

  std::string_view method() const { return method_; }
  std::string_view url() const { return url_; }                        // the request target as received
  const std::vector<HttpHeader>& headers() const { return headers_; }  // as received, in order
  // The body's length as the head declares it, checked by the server; none for a chunked body.
  std::optional<std::uint64_t> content_length() const { return content_length_; }

 private:
  std::string method_;
  std::string url_;
  std::vector<HttpHeader> headers_;
  std::optional<std::uint64_t> content_length_;
};

// A request whose body the handler reads: its pieces as they arrive, then the answer once the
// body is whole or its read failed.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
  virtual void take(std::string_view piece) = 0;
  virtual HttpResponse finish(const HttpRequestHead& head, std::expected<void, BodyError> body) = 0;
};

// Runs on the serving thread. A complete head gets its answer at once, its body unread, or an
// exchange that reads the body; a client that waits for "100 Continue" gets it then.
class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual std::variant<HttpResponse, std::unique_ptr<HttpExchange>> begin(const HttpRequestHead& head) = 0;
};

struct HttpServerImpl;
namespace detail {
class HttpConnection;
}

// One request whose head is complete, taken with next_request. It does not outlive its server.
class HttpRequest : public HttpRequestHead {
 public:
  HttpRequest(HttpRequest&&) noexcept = default;
  HttpRequest& operator=(HttpRequest&&) noexcept = default;
  ~HttpRequest();

  // Reads the rest of the body to its end. A client that waits for "100 Continue" gets it now.
  // The server's loop runs on this thread meanwhile, so other connections go on.
  [[nodiscard]] std::expected<std::string, BodyError> read_body();

  // The same, handing the body to `sink` in pieces as they arrive, none kept.
  [[nodiscard]] std::expected<void, BodyError> read_body(const std::function<void(std::string_view)>& sink);

  // Writes the answer, the server's own Date, Server and Content-Length headers after its own;
  // the request is used up. An error tells that the answer could not be sent.
  [[nodiscard]] std::expected<void, std::string> respond(HttpResponse response) &&;

 private:
  friend struct HttpServerImpl;
  HttpRequest(std::shared_ptr<detail::HttpConnection> connection, HttpRequestHead head);

  std::shared_ptr<detail::HttpConnection> connection_;
};

class HttpServer {
 public:
  // Listens on "host:port"; port 0 takes a free one. The error is the system's text.
  [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, std::string> create(std::string_view address,
                                                                                      HttpServerLimits limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Runs the server's loop on this thread, handing every complete head to `handler`, until the
  // server fails or is stopped. What the handler throws ends the loop and comes out here.
  void serve(HttpHandler& handler);

  // Runs the loop on this thread until the next complete request head, in the order they
  // arrived; nothing once the server has failed or was stopped, and nothing ever after. Not
  // together with serve.
  [[nodiscard]] std::optional<HttpRequest> next_request();

  // Ends the server as a failure would; safe from any thread.
  void stop();

  std::uint16_t port() const;

  using Impl = HttpServerImpl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ambrelin
