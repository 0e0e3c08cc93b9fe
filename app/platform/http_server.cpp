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
#include <array>
#include <cstdio>
#include <deque>
#include <utility>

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

struct HttpServerImpl {
  explicit HttpServerImpl(HttpServerLimits limits) : limits(limits) {}

  void accept();
  void on_accept(error_code ec, tcp::socket socket);
  void deliver(std::shared_ptr<detail::HttpConnection> connection, HttpRequestHead head);
  void connection_closed();
  void end();
  // Runs the loop's handlers on this thread until `done` holds. A server's own handler that
  // throws leaves it in doubt: it ends, but the work still out completes.
  template <class Done>
  void run_until(Done done);

  // What a connection's end touches comes first and the io_context next, so that these outlive
  // the handlers that the io_context drops, and what they hold.
  const HttpServerLimits limits;
  bool ended = false;
  std::size_t open_connections = 0;
  bool accept_paused = false;  // at the bound of connections open at once
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  tcp::acceptor acceptor{io};
  asio::steady_timer retry{io};
  std::uint16_t port = 0;

  HttpHandler* handler = nullptr;  // while serve runs
  std::deque<HttpRequest> ready;   // complete heads for next_request, in the order they arrived
};

namespace detail {

// One client connection. Its head, body and answer each go on while other connections' do.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using BodyDone = std::function<void(std::expected<void, BodyError>)>;
  using SendDone = std::function<void(std::expected<void, std::string>)>;

  HttpConnection(tcp::socket socket, HttpServerImpl& server)
      : stream_(std::move(socket)),
        stall_timer_(stream_.get_executor()),
        watchdog_(stream_.get_executor()),
        server_(server) {
    error_code ignored;
    stream_.socket().non_blocking(true, ignored);  // a direct write must never wait
    ++server_.open_connections;
  }
  ~HttpConnection() { server_.connection_closed(); }

  void start() { await_request(true); }
  HttpServerImpl& server() { return server_; }

  // Reads the body into `sink`, which must last until `done` runs; `done` always runs.
  void read_body(const BodySink* sink, BodyDone done);
  // Writes the answer; `done` runs once it went out or failed.
  void respond(HttpResponse response, SendDone done);
  // Hands the request to the handler and answers it.
  void handle(HttpHandler& handler, HttpRequestHead head);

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
  // The bound of waiting for a request and of reading its head. Kept-alive requests come often,
  // so the watchdog is not set anew for each: it wakes at the deadline it was set for, and only
  // then looks whether the deadline has moved on since.
  using Clock = std::chrono::steady_clock;
  void watch(std::chrono::milliseconds bound);
  void on_watchdog();
  void refuse(unsigned status);
  void serialize(http::response<http::string_body>& answer, bool keep_alive, bool head_only);
  // Of the answer's head and body, at most `most` bytes from `offset` on.
  std::array<asio::const_buffer, 2> unsent(std::size_t offset, std::size_t most) const;
  std::size_t answer_size() const { return wire_.size() + wire_body_.size(); }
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
  asio::steady_timer watchdog_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool watching_ = false;
  std::uint64_t stall_generation_ = 0;
  const char* timed_out_ = nullptr;  // why the body read was cut, once it was
  std::chrono::steady_clock::time_point body_asked_;
  std::uint64_t body_bytes_ = 0;  // as the parser took them, chunk framing included
  beast::flat_buffer buffer_;
  HttpServerImpl& server_;
  std::optional<RequestParser> parser_;
  // The answer being written: its head, and its body as the handler gave it, never copied.
  std::string wire_;
  std::string wire_body_;
  BodyDone body_done_;
  SendDone sent_done_;
  bool continued_ = false;
  // While the handler reads the body of the request being handled.
  std::optional<HttpRequestHead> head_;
  std::unique_ptr<HttpExchange> exchange_;
  BodySink exchange_sink_;
};

void HttpConnection::await_request(bool first) {
  parser_.emplace();
  parser_->body_limit(boost::none);  // the body's size is judged when it is read
  continued_ = false;
  if (first) return read_head();
  // A pipelined request is taken on a later turn of the loop, so that a client cannot stack them.
  if (buffer_.size() > 0) return asio::post(stream_.get_executor(), [self = shared_from_this()] { self->read_head(); });
  watch(server_.limits.idle_timeout);
  stream_.async_read_some(buffer_.prepare(kReadSize), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (ec) return self->stream_.close();
    self->buffer_.commit(n);
    self->read_head();
  });
}

void HttpConnection::watch(std::chrono::milliseconds bound) {
  deadline_ = Clock::now() + bound;
  if (watching_) return;
  watching_ = true;
  watchdog_.expires_at(deadline_);
  watchdog_.async_wait([weak = weak_from_this()](error_code ec) {
    if (const auto self = weak.lock(); self && !ec) self->on_watchdog();
  });
}

void HttpConnection::on_watchdog() {
  watching_ = false;
  if (deadline_ == Clock::time_point::max()) return;  // a request came and is being handled
  if (const auto now = Clock::now(); now < deadline_)
    return watch(std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now));
  error_code ignored;
  stream_.socket().close(ignored);  // what waits on it ends, and the connection with it
}

// A head that is buffered whole, as most are after one read, is taken at once, without a turn of
// the loop for a read that has nothing to wait for.
void HttpConnection::read_head() {
  if (buffer_.size() > 0) {
    error_code ec;
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec && ec != http::error::need_more) return on_head(ec);
    if (parser_->is_header_done()) return on_head({});
  }
  watch(server_.limits.head_timeout);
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
  // An HTTP/1.1 request names its host once; an HTTP/1.0 one may leave it out.
  if (const auto hosts = head.count(http::field::host); hosts > 1 || (hosts == 0 && head.version() == 11))
    return refuse(400);
  if (const auto status = refused_coding(*parser_)) return refuse(*status);
  deadline_ = Clock::time_point::max();
  std::vector<HttpHeader> headers;
  for (const auto& field : head) headers.push_back({std::string(field.name_string()), std::string(field.value())});
  const auto length = parser_->content_length();
  server_.deliver(shared_from_this(),
                  HttpRequestHead(std::string(head.method_string()), std::string(head.target()), std::move(headers),
                                  length ? std::optional<std::uint64_t>(*length) : std::nullopt));
}

void HttpConnection::handle(HttpHandler& handler, HttpRequestHead head) {
  auto begun = handler.begin(head);
  if (auto* answer = std::get_if<HttpResponse>(&begun)) return respond(std::move(*answer), {});
  head_.emplace(std::move(head));
  exchange_ = std::move(std::get<std::unique_ptr<HttpExchange>>(begun));
  exchange_sink_ = [this](std::string_view piece) { exchange_->take(piece); };
  read_body(&exchange_sink_, [this](std::expected<void, BodyError> body) {
    auto exchange = std::move(exchange_);
    auto answer = exchange->finish(*head_, std::move(body));
    exchange.reset();
    head_.reset();
    respond(std::move(answer), {});
  });
}

void HttpConnection::read_body(const BodySink* sink, BodyDone done) {
  body_done_ = std::move(done);
  auto& parser = *parser_;
  parser.get().body().sink = sink;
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
// the least rate, so that a trickle cannot hold its handler either. Running out of time cancels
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
  auto done = std::exchange(body_done_, {});
  parser_->get().body().sink = nullptr;
  done(std::move(result));
}

void HttpConnection::respond(HttpResponse response, SendDone done) {
  const auto& head = parser_->get();
  http::response<http::string_body> answer;
  answer.version(head.version());
  answer.result(response.status());
  for (const auto& header : response.headers()) answer.insert(header.name, header.value);
  answer.body() = std::move(response.body());
  // A body left unread, whole or in part, ends the connection: nothing would find the next request.
  const bool keep_alive = head.keep_alive() && parser_->is_done();
  serialize(answer, keep_alive, head.method() == http::verb::head);

  // An answer nearly always fits the socket's buffer at once, and is written right here, its head
  // and body in one call; what does not fit goes out as the reader takes it, within the stall bound.
  error_code ec;
  const std::size_t written = stream_.socket().write_some(unsent(0, answer_size()), ec);
  if (!ec && written == answer_size()) {
    if (done) done({});
    return after_answer(keep_alive);
  }
  if (ec && ec != asio::error::would_block) {
    stream_.close();
    if (done) done(std::unexpected(ec.message()));
    return;
  }
  sent_done_ = std::move(done);
  write_wire(keep_alive, written);
}

// The server's own answer to what it cannot hand on; the connection ends after it.
void HttpConnection::refuse(unsigned status) {
  http::response<http::string_body> answer;
  answer.version(11);
  answer.result(status);
  answer.set(http::field::content_type, kTextType);
  answer.body() = std::string(http::obsolete_reason(answer.result()));
  serialize(answer, false, false);
  write_wire(false);
}

// The answer as it goes on the wire, the server's own headers after the caller's: the head is
// written out, and the body taken as it lies.
void HttpConnection::serialize(http::response<http::string_body>& answer, bool keep_alive, bool head_only) {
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

  wire_.clear();
  http::response_serializer<http::string_body> serializer(answer);
  serializer.split(true);
  error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](error_code&, const auto& buffers) {
      for (const auto buffer : beast::buffers_range_ref(buffers))
        wire_.append(static_cast<const char*>(buffer.data()), buffer.size());
      serializer.consume(beast::buffer_bytes(buffers));
    });
  }
  wire_body_ = std::move(answer.body());
}

std::array<asio::const_buffer, 2> HttpConnection::unsent(std::size_t offset, std::size_t most) const {
  const std::size_t in_head = std::min(offset, wire_.size());
  const auto head = asio::buffer(wire_.data() + in_head, std::min(wire_.size() - in_head, most));
  const std::size_t in_body = std::min(offset - in_head, wire_body_.size());
  const auto body =
      asio::buffer(wire_body_.data() + in_body, std::min(wire_body_.size() - in_body, most - head.size()));
  return {head, body};
}

// Each piece written gets the stall bound anew: a slow reader may take long, one that stops may not.
// The pieces are bounded here, as a Windows write ends only once all it was given is sent; and a
// stall is reported when the bound runs out, as some systems (Wine, at least) end a write that
// waits on its peer only once the peer goes away.
void HttpConnection::write_wire(bool keep_alive, std::size_t offset) {
  const auto arming =
      arm_stall(server_.limits.stall_timeout, [](HttpConnection& self) { self.on_sent(beast::error::timeout, false); });
  stream_.async_write_some(unsent(offset, kWritePiece),
                           [self = shared_from_this(), keep_alive, offset, arming](error_code ec, std::size_t written) {
                             if (!self->disarm_stall(arming)) return;  // the stall was reported already
                             if (!ec && offset + written < self->answer_size())
                               return self->write_wire(keep_alive, offset + written);
                             self->on_sent(ec, keep_alive);
                           });
}

void HttpConnection::on_sent(error_code ec, bool keep_alive) {
  if (auto done = std::exchange(sent_done_, {})) {
    if (ec)
      done(std::unexpected(ec.message()));
    else
      done({});
  }
  if (ec) return stream_.close();
  after_answer(keep_alive);
}

void HttpConnection::after_answer(bool keep_alive) {
  wire_.clear();
  wire_body_ = {};  // a long body's room goes with it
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

HttpRequest::HttpRequest(std::shared_ptr<detail::HttpConnection> connection, HttpRequestHead head)
    : HttpRequestHead(std::move(head)), connection_(std::move(connection)) {}

// An unanswered request closes its connection.
HttpRequest::~HttpRequest() = default;

std::expected<std::string, BodyError> HttpRequest::read_body() {
  std::string body;
  auto read = read_body([&body](std::string_view piece) { body.append(piece); });
  if (!read) return std::unexpected(std::move(read.error()));
  return body;
}

std::expected<void, BodyError> HttpRequest::read_body(const std::function<void(std::string_view)>& sink) {
  if (!connection_) return std::unexpected(BodyError{false, "the request was answered already"});
  std::optional<std::expected<void, BodyError>> result;
  connection_->read_body(&sink, [&result](std::expected<void, BodyError> body) { result = std::move(body); });
  connection_->server().run_until([&] { return result.has_value(); });
  return std::move(*result);
}

std::expected<void, std::string> HttpRequest::respond(HttpResponse response) && {
  if (!connection_) return std::unexpected("the request was answered already");
  const auto connection = std::move(connection_);
  std::optional<std::expected<void, std::string>> result;
  connection->respond(std::move(response), [&result](std::expected<void, std::string> sent) { result = sent; });
  connection->server().run_until([&] { return result.has_value(); });
  return std::move(*result);
}

void HttpServerImpl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) { on_accept(ec, std::move(socket)); });
}

void HttpServerImpl::on_accept(error_code ec, tcp::socket socket) {
  if (!ec) {
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<detail::HttpConnection>(std::move(socket), *this)->start();
    if (open_connections >= limits.max_connections) {
      accept_paused = true;  // the next connection waits until one of these ends
      return;
    }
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

void HttpServerImpl::connection_closed() {
  --open_connections;
  if (ended || !accept_paused) return;
  accept_paused = false;
  accept();
}

void HttpServerImpl::deliver(std::shared_ptr<detail::HttpConnection> connection, HttpRequestHead head) {
  if (ended) return;
  if (handler) return connection->handle(*handler, std::move(head));
  ready.push_back(HttpRequest(std::move(connection), std::move(head)));
}

void HttpServerImpl::end() {
  ended = true;
  error_code ignored;
  acceptor.close(ignored);
  retry.cancel();
  if (handler) io.stop();  // serve's run ends; what is still out is dropped with the server
}

template <class Done>
void HttpServerImpl::run_until(Done done) {
  while (!done()) {
    try {
      io.run_one();
    } catch (const std::exception&) {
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
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

// What is still out is dropped with the loop; a connection that ends then accepts nothing more.
HttpServer::~HttpServer() {
  impl_->end();
  impl_->ready.clear();
}

void HttpServer::serve(HttpHandler& handler) {
  impl_->handler = &handler;
  struct Unset {
    Impl& impl;
    ~Unset() { impl.handler = nullptr; }
  } unset{*impl_};
  if (!impl_->ended) impl_->io.run();
}

std::optional<HttpRequest> HttpServer::next_request() {
  impl_->run_until([&] { return impl_->ended || !impl_->ready.empty(); });
  if (impl_->ended) return std::nullopt;
  HttpRequest request = std::move(impl_->ready.front());
  impl_->ready.pop_front();
  return request;
}

void HttpServer::stop() {
  asio::post(impl_->io, [impl = impl_.get()] { impl->end(); });
}

std::uint16_t HttpServer::port() const { return impl_->port; }

}  // namespace ambrelin
