#include "platform/http_server.h"

#include "platform/listener.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

namespace ambrelin {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kServerName = "Veltrasko-Ambrelin";
constexpr std::string_view kTextType = "text/plain; charset=UTF-8";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t kReadSize = 16 * 1024;
// A body is read in larger steps: each read costs a wake-up and two timer settings.
constexpr std::size_t kBodyReadSize = 256 * 1024;
constexpr std::size_t kWritePiece = 256 * 1024;
constexpr const char* kStalled = "timed out waiting for the rest of the body";
constexpr const char* kTooSlow = "the body came in too slowly";

// The IMF-fixdate form, the only one a Date header may take.
std::string http_date(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto second = floor<seconds>(now);
  const auto day = floor<days>(second);
  const year_month_day date{day};
  const hh_mm_ss time{second - day};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[weekday{day}.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

// The parser's own errors, as opposed to a client that went away or ran out of time.
bool is_parse_error(const error_code& ec) {
  return ec.category() == make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
         ec != http::error::partial_message;
}

// The parser refuses well-formed versions other than 1.0 and 1.1 just as it refuses garbage; a
// request line that ends in "HTTP/" digit "." digit names a version, only not one spoken here.
bool names_unsupported_version(const beast::flat_buffer& buffer) {
  const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
  const auto end = data.find("\r\n");
  if (end == std::string_view::npos) return false;
  const std::string_view line = data.substr(0, end);
  const auto blank = line.rfind(' ');
  if (blank == std::string_view::npos || std::ranges::count(line, ' ') != 2) return false;
  const std::string_view version = line.substr(blank + 1);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.size() == 8 && version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

bool allows_body(unsigned status) { return status / 100 != 1 && status != 204 && status != 304; }

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

using BodySink = std::function<void(std::string_view)>;

// A request body handed on to its sink as the parser takes it in, none of it kept: no copy, and
// no room kept for the length the client declares.
struct SinkBody {
  struct value_type {
    const BodySink* sink = nullptr;  // set while the body is read
  };
  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class Buffers>
    std::size_t put(const Buffers& buffers, error_code& ec) {
      ec = {};
      std::size_t n = 0;
      for (const auto buffer : beast::buffers_range_ref(buffers)) {
        if (body_.sink) (*body_.sink)(std::string_view(static_cast<const char*>(buffer.data()), buffer.size()));
        n += buffer.size();
      }
      return n;
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};
using RequestParser = http::request_parser<SinkBody>;

// The registered transfer codings; of them only chunked is decoded here.
constexpr std::string_view kKnownCodings[] = {"chunked", "compress", "deflate", "gzip", "x-compress", "x-gzip"};

// The answer to a request whose transfer codings leave its body's end in doubt, or ask for a
// decoding this server lacks; nothing when the body can be read. Bytes the parser would take for
// the next request must never be read as one: a request refused here ends its connection.
std::optional<unsigned> refused_coding(const RequestParser& parser) {
  const auto& head = parser.get();
  const auto [begin, end] = head.equal_range(http::field::transfer_encoding);
  if (begin == end) return std::nullopt;
  // HTTP/1.0 has no transfer codings, and a length beside them is a smuggler's sign.
  if (head.version() < 11 || head.count(http::field::content_length) > 0) return 400;
  std::vector<std::string_view> codings;
  for (auto field = begin; field != end; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto element = trim_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (element.empty()) continue;  // an empty list element counts for nothing
      const auto name = trim_blanks(element.substr(0, element.find(';')));
      if (!is_token(name)) return 400;
      codings.push_back(name);
    }
  }
  if (codings.empty()) return 400;
  const auto is_chunked = [](std::string_view coding) { return beast::iequals(coding, "chunked"); };
  const auto is_known = [](std::string_view coding) {
    return std::ranges::any_of(kKnownCodings, [&](std::string_view known) { return beast::iequals(coding, known); });
  };
  if (!std::ranges::all_of(codings, is_known)) return 501;
  if (!is_chunked(codings.back()) || std::ranges::count_if(codings, is_chunked) > 1) return 400;
  if (codings.size() > 1) return 501;  // a coding under the chunks, which is not decoded here
  if (!parser.chunked()) return 400;   // the parser would not find the chunks we see
  return std::nullopt;
}

}  // namespace

HttpResponse HttpResponse::text(std::string body) {
  HttpResponse response(200, std::move(body));
  response.append_header("Content-Type", std::string(kTextType));
  return response;
}

HttpResponse HttpResponse::empty(unsigned status) { return HttpResponse(status, {}); }

struct HttpServer::Impl {
  explicit Impl(HttpServerLimits limits) : limits(limits) {}

  void accept();
  void on_accept(error_code ec, tcp::socket socket);
  void deliver(HttpRequest request);
  void end();
  void run();

  // The io_context is declared first, so it is destroyed last, after what its handlers hold.
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  const HttpServerLimits limits;
  std::uint16_t port = 0;

  std::mutex mutex;
  std::condition_variable ready_changed;
  std::deque<HttpRequest> ready;  // complete heads, in the order they arrived
  bool ended = false;

  std::thread thread;
};

namespace detail {

// One client connection, run by the server's thread. While its request is out, nothing of the
// server's runs on it: the caller's thread then reads the body through posted work and writes
// the answer itself.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(tcp::socket socket, HttpServer::Impl& server)
      : stream_(std::move(socket)), stall_timer_(stream_.get_executor()), server_(server) {
    error_code ignored;
    stream_.socket().non_blocking(true, ignored);  // a direct write must never wait
  }

  void start() { await_request(true); }
  asio::any_io_executor executor() { return stream_.get_executor(); }

  void read_body(const BodySink& sink, std::promise<std::expected<void, BodyError>> done);
  // On the caller's thread, while nothing of the server's is out on this connection.
  std::expected<void, std::string> respond(HttpResponse response);

 private:
  void await_request(bool first);
  void read_head();
  void on_head(error_code ec);
  void read_body_part();
  void on_body_part(error_code ec, std::size_t bytes);
  void finish_body(std::expected<void, BodyError> result);
  // The stall timer, for one operation at a time: `expired` runs when the time is up before the
  // operation ends. Gives the arming, which the operation's end disarms; disarming tells false
  // when the time was up first.
  template <class Expired>
  std::uint64_t arm_stall(std::chrono::steady_clock::duration after, Expired expired);
  bool disarm_stall(std::uint64_t arming);
  void refuse(unsigned status);
  static std::string serialize(http::response<http::string_body>& answer, bool keep_alive, bool head_only);
  void write_wire(bool keep_alive, std::size_t offset = 0);
  void on_sent(error_code ec, bool keep_alive);
  void after_answer(bool keep_alive);
  void close_gracefully();
  void drain();

  bool expects_continue() const {
    const auto& head = parser_->get();
    return head.version() == 11 && beast::iequals(head[http::field::expect], "100-continue");
  }

  beast::tcp_stream stream_;
  asio::steady_timer stall_timer_;
  std::uint64_t stall_generation_ = 0;
  const char* timed_out_ = nullptr;  // why the body read was cut, once it was
  std::chrono::steady_clock::time_point body_asked_;
  std::uint64_t body_bytes_ = 0;  // as the parser took them, chunk framing included
  beast::flat_buffer buffer_;
  HttpServer::Impl& server_;
  std::optional<RequestParser> parser_;
  std::string wire_;  // the answer being written
  std::optional<std::promise<std::expected<void, BodyError>>> body_read_;
  std::optional<std::promise<std::expected<void, std::string>>> responded_;
  bool continued_ = false;
};

void HttpConnection::await_request(bool first) {
  parser_.emplace();
  parser_->body_limit(boost::none);  // the body's size is judged when it is read
  continued_ = false;
  if (first || buffer_.size() > 0) return read_head();
  stream_.expires_after(server_.limits.idle_timeout);
  stream_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (ec) return self->stream_.close();
    self->buffer_.commit(n);
    self->read_head();
  });
}

void HttpConnection::read_head() {
  stream_.expires_after(server_.limits.head_timeout);
  http::async_read_header(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
}

void HttpConnection::on_head(error_code ec) {
  if (ec) {
    if (ec == http::error::bad_version && names_unsupported_version(buffer_)) return refuse(505);
    if (is_parse_error(ec)) return refuse(400);
    return stream_.close();  // gone, or too slow
  }
  const auto& head = parser_->get();
  if (head.version() != 10 && head.version() != 11) return refuse(505);
  if (const auto status = refused_coding(*parser_)) return refuse(*status);
  std::vector<HttpHeader> headers;
  for (const auto& field : head) headers.push_back({std::string(field.name_string()), std::string(field.value())});
  server_.deliver(HttpRequest(shared_from_this(), std::string(head.method_string()), std::string(head.target()),
                              std::move(headers)));
}

void HttpConnection::read_body(const BodySink& sink, std::promise<std::expected<void, BodyError>> done) {
  body_read_.emplace(std::move(done));
  auto& parser = *parser_;
  parser.get().body().sink = &sink;
  if (parser.is_done()) return finish_body({});
  // Refused before a byte of it is asked for, so a waiting client gets no 100 for it.
  if (const auto length = parser.content_length(); length && *length > server_.limits.body_limit)
    return finish_body(std::unexpected(BodyError{true, "over the body limit"}));
  parser.body_limit(server_.limits.body_limit);
  if (!parser.content_length() || *parser.content_length() > kReadSize) buffer_.reserve(kBodyReadSize);
  body_asked_ = std::chrono::steady_clock::now();
  body_bytes_ = 0;
  if (!expects_continue() || continued_) return read_body_part();
  continued_ = true;
  stream_.expires_after(server_.limits.stall_timeout);
  asio::async_write(stream_, asio::buffer(kContinue), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->finish_body(std::unexpected(BodyError{false, ec.message()}));
    self->read_body_part();
  });
}

// Each read gets its own time, so a body must not stall; and the body as a whole must keep up
// the least rate, so that a trickle cannot hold the caller either. Running out of time cancels
// the read rather than closing the connection (as the stream's own expiry would), so that the
// failure can still be answered.
void HttpConnection::read_body_part() {
  using Clock = std::chrono::steady_clock;
  const auto& limits = server_.limits;
  const std::chrono::duration<double> earned(limits.body_rate ? double(body_bytes_) / limits.body_rate : 0.0);
  const auto left =
      std::chrono::duration_cast<Clock::duration>(body_asked_ + limits.body_grace + earned - Clock::now());
  if (left <= Clock::duration::zero()) return finish_body(std::unexpected(BodyError{false, kTooSlow}));
  const bool stall_first = limits.stall_timeout <= left;
  const auto arming =
      arm_stall(stall_first ? Clock::duration(limits.stall_timeout) : left, [stall_first](HttpConnection& self) {
        self.timed_out_ = stall_first ? kStalled : kTooSlow;
        error_code ignored;
        self.stream_.socket().cancel(ignored);
      });
  http::async_read_some(stream_, buffer_, *parser_,
                        [self = shared_from_this(), arming](error_code ec, std::size_t bytes) {
                          self->disarm_stall(arming);
                          self->on_body_part(ec, bytes);
                        });
}

void HttpConnection::on_body_part(error_code ec, std::size_t bytes) {
  body_bytes_ += bytes;
  if (const char* why = std::exchange(timed_out_, nullptr); why && ec == asio::error::operation_aborted)
    return finish_body(std::unexpected(BodyError{false, why}));
  if (ec == http::error::body_limit) return finish_body(std::unexpected(BodyError{true, "over the body limit"}));
  if (ec) return finish_body(std::unexpected(BodyError{false, ec.message()}));
  if (!parser_->is_done()) return read_body_part();
  finish_body({});
}

template <class Expired>
std::uint64_t HttpConnection::arm_stall(std::chrono::steady_clock::duration after, Expired expired) {
  stream_.expires_never();
  const auto arming = ++stall_generation_;
  stall_timer_.expires_after(after);
  stall_timer_.async_wait([weak = weak_from_this(), arming, expired = std::move(expired)](error_code ec) {
    const auto self = weak.lock();
    if (ec || !self || self->stall_generation_ != arming) return;
    ++self->stall_generation_;
    expired(*self);
  });
  return arming;
}

bool HttpConnection::disarm_stall(std::uint64_t arming) {
  if (stall_generation_ != arming) return false;
  ++stall_generation_;
  stall_timer_.cancel();
  return true;
}

void HttpConnection::finish_body(std::expected<void, BodyError> result) {
  auto done = std::move(*body_read_);
  body_read_.reset();
  parser_->get().body().sink = nullptr;
  done.set_value(std::move(result));
}

std::expected<void, std::string> HttpConnection::respond(HttpResponse response) {
  const auto& head = parser_->get();
  http::response<http::string_body> answer;
  answer.version(head.version());
  answer.result(response.status());
  for (const auto& header : response.headers()) answer.insert(header.name, header.value);
  answer.body() = std::move(response.body());
  // A body left unread, whole or in part, ends the connection: nothing would find the next request.
  const bool keep_alive = head.keep_alive() && parser_->is_done();
  wire_ = serialize(answer, keep_alive, head.method() == http::verb::head);

  // An answer nearly always fits the socket's buffer at once. Written here, it spares the caller
  // a round trip to the server's thread; what does not fit goes out there, within the stall bound.
  error_code ec;
  const std::size_t written = stream_.socket().write_some(asio::buffer(wire_), ec);
  if (!ec && written == wire_.size()) {
    asio::post(executor(), [self = shared_from_this(), keep_alive] { self->after_answer(keep_alive); });
    return {};
  }
  if (ec && ec != asio::error::would_block) {
    asio::post(executor(), [self = shared_from_this()] { self->stream_.close(); });
    return std::unexpected(ec.message());
  }
  wire_.erase(0, written);
  std::promise<std::expected<void, std::string>> done;
  auto result = done.get_future();
  asio::post(executor(), [self = shared_from_this(), keep_alive, done = std::move(done)]() mutable {
    self->responded_.emplace(std::move(done));
    self->write_wire(keep_alive);
  });
  return result.get();
}

// The server's own answer to what it cannot hand on; the connection ends after it.
void HttpConnection::refuse(unsigned status) {
  http::response<http::string_body> answer;
  answer.version(11);
  answer.result(status);
  answer.set(http::field::content_type, kTextType);
  answer.body() = std::string(http::obsolete_reason(answer.result()));
  wire_ = serialize(answer, false, false);
  write_wire(false);
}

// The answer as it goes on the wire, the server's own headers after the caller's.
std::string HttpConnection::serialize(http::response<http::string_body>& answer, bool keep_alive, bool head_only) {
  answer.set(http::field::date, http_date(std::chrono::system_clock::now()));
  answer.set(http::field::server, kServerName);
  const std::size_t length = answer.body().size();
  if (head_only || !allows_body(answer.result_int())) answer.body().clear();
  answer.prepare_payload();
  if (!allows_body(answer.result_int()))
    answer.content_length(boost::none);  // a 1xx or 204 answer must not carry one
  else if (head_only)
    answer.content_length(length);  // what a GET would have got
  answer.keep_alive(keep_alive);

  std::string wire;
  http::response_serializer<http::string_body> serializer(answer);
  error_code ec;
  while (!ec && !serializer.is_done()) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers))
        wire.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  return wire;
}

// Each piece written gets the stall bound anew: a slow reader may take long, one that stops may not.
// The pieces are bounded here, as a Windows write ends only once all it was given is sent; and a
// stall is reported when the bound runs out, as some systems (Wine, at least) end a write that
// waits on its peer only once the peer goes away.
void HttpConnection::write_wire(bool keep_alive, std::size_t offset) {
  const auto arming =
      arm_stall(server_.limits.stall_timeout, [](HttpConnection& self) { self.on_sent(beast::error::timeout, false); });
  const auto piece = asio::buffer(wire_.data() + offset, std::min(wire_.size() - offset, kWritePiece));
  stream_.async_write_some(piece,
                           [self = shared_from_this(), keep_alive, offset, arming](error_code ec, std::size_t written) {
                             if (!self->disarm_stall(arming)) return;  // the stall was reported already
                             if (!ec && offset + written < self->wire_.size())
                               return self->write_wire(keep_alive, offset + written);
                             self->on_sent(ec, keep_alive);
                           });
}

void HttpConnection::on_sent(error_code ec, bool keep_alive) {
  if (responded_) {
    auto done = std::move(*responded_);
    responded_.reset();
    if (ec)
      done.set_value(std::unexpected(ec.message()));
    else
      done.set_value({});
  }
  if (ec) return stream_.close();
  after_answer(keep_alive);
}

void HttpConnection::after_answer(bool keep_alive) {
  wire_.clear();
  if (keep_alive) return await_request(false);
  close_gracefully();
}

// Closing at once while the client still sends would reset the connection, and the client could
// lose the answer; so the sending side is shut first, and what still comes is read and dropped.
void HttpConnection::close_gracefully() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(server_.limits.stall_timeout);
  drain();
}

void HttpConnection::drain() {
  buffer_.clear();
  stream_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](error_code ec, std::size_t) {
    if (ec) return self->stream_.close();
    self->drain();
  });
}

}  // namespace detail

namespace {

// Runs `start` on the server's thread and waits for what it promises.
template <class T, class Start>
T on_server_thread(std::shared_ptr<detail::HttpConnection> connection, Start start) {
  std::promise<T> promise;
  auto result = promise.get_future();
  auto executor = connection->executor();
  asio::post(executor, [connection = std::move(connection), promise = std::move(promise),
                        start = std::move(start)]() mutable { start(*connection, std::move(promise)); });
  return result.get();
}

}  // namespace

HttpRequest::HttpRequest(std::shared_ptr<detail::HttpConnection> connection, std::string method, std::string url,
                         std::vector<HttpHeader> headers)
    : connection_(std::move(connection)),
      method_(std::move(method)),
      url_(std::move(url)),
      headers_(std::move(headers)) {}

// An unanswered request closes its connection, on the thread that owns it.
HttpRequest::~HttpRequest() {
  if (!connection_) return;
  auto executor = connection_->executor();
  asio::post(executor, [connection = std::move(connection_)] {});
}

std::expected<std::string, BodyError> HttpRequest::read_body() {
  std::string body;
  auto read = read_body([&body](std::string_view piece) { body.append(piece); });
  if (!read) return std::unexpected(std::move(read.error()));
  return body;
}

std::expected<void, BodyError> HttpRequest::read_body(const std::function<void(std::string_view)>& sink) {
  if (!connection_) return std::unexpected(BodyError{false, "the request was answered already"});
  return on_server_thread<std::expected<void, BodyError>>(
      connection_, [&sink](detail::HttpConnection& c, auto done) { c.read_body(sink, std::move(done)); });
}

std::expected<void, std::string> HttpRequest::respond(HttpResponse response) && {
  if (!connection_) return std::unexpected("the request was answered already");
  const auto connection = std::move(connection_);
  return connection->respond(std::move(response));
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServer::Impl::on_accept(error_code ec, tcp::socket socket) {
  if (!ec) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<detail::HttpConnection>(std::move(socket), *this)->start();
    return accept();
  }
  // Only a broken listener ends the server. Running out of descriptors or memory passes as
  // connections close, so accepting is tried again after a short pause.
  if (!acceptor.is_open() || ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
      ec == asio::error::not_socket)
    return end();
  retry.expires_after(std::chrono::milliseconds(20));
  retry.async_wait([this](error_code e) {
    if (!e) accept();
  });
}

void HttpServer::Impl::deliver(HttpRequest request) {
  {
    std::lock_guard lock(mutex);
    if (ended) return;
    ready.push_back(std::move(request));
  }
  ready_changed.notify_one();
}

void HttpServer::Impl::end() {
  {
    std::lock_guard lock(mutex);
    ended = true;
  }
  ready_changed.notify_all();
}

void HttpServer::Impl::run() {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
      // A handler that throws leaves the server in doubt: end it, but let the work still out
      // (a caller waiting for its body or answer) complete.
      end();
    }
  }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<HttpServer>, std::string> HttpServer::create(std::string_view address,
                                                                           HttpServerLimits limits) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("no port in '" + std::string(address) + "'");
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);

  auto impl = std::make_unique<Impl>(limits);
  error_code ec;
  tcp::resolver resolver(impl->io);
  const auto endpoints = resolver.resolve(host, address.substr(colon + 1), ec);
  if (ec) return std::unexpected(ec.message());
  const tcp::endpoint endpoint = endpoints.begin()->endpoint();
  auto& acceptor = impl->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) platform::prepare_listener(acceptor, ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec.message());
  impl->port = acceptor.local_endpoint(ec).port();
  impl->accept();
  try {
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(e.what());
  }
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() {
  stop();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

std::optional<HttpRequest> HttpServer::next_request() {
  std::unique_lock lock(impl_->mutex);
  impl_->ready_changed.wait(lock, [&] { return impl_->ended || !impl_->ready.empty(); });
  if (impl_->ended) return std::nullopt;
  HttpRequest request = std::move(impl_->ready.front());
  impl_->ready.pop_front();
  return request;
}

void HttpServer::stop() {
  impl_->end();
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    impl->retry.cancel();
  });
}

std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace ambrelin
