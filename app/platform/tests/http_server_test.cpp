/*
 * Drives HttpServer over real loopback sockets. Each fixture creates a server on a port the system
 * picks, using short limits. serve() starts one thread that takes requests through next_request,
 * optionally waits before reading the body, calls the handler, records what it saw, then responds
 * and records whether the answer went out. RawClient writes raw bytes and parses the answers, so
 * the tests can check framing, keep-alive, 100-continue, refusals of bad or oversized input, the
 * timeouts, the connection bound and stop.
 */
#include "platform/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "testing/raw_http.h"

namespace ambrelin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::exchange;
using ::testing::Optional;
using testing::RawClient;

// Short bounds, so that the timeouts can be seen in a test.
const HttpServerLimits kLimits{
    .head_timeout = 300ms, .stall_timeout = 300ms, .idle_timeout = 300ms, .body_limit = 1024};

// body stays empty when the handler did not read the body; it holds the BodyError when reading
// failed.
struct Seen {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::optional<std::expected<std::string, BodyError>> body;
};

// A server whose requests one thread answers with `handler`, recording what it saw.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system choose a free port; port() reads back the one that was bound.
    auto created = HttpServer::create("127.0.0.1:0", limits_);
    ASSERT_TRUE(created) << created.error();
    server_ = std::move(*created);
  }

  void TearDown() override {
    // stop() comes before the join: it ends the wait in next_request, so without it the thread
    // would never leave its loop.
    server_->stop();
    if (thread_.joinable()) thread_.join();
  }

  // `read_body` tells whether the handler reads the body before it answers.
  void serve(std::function<HttpResponse(const Seen&)> handler, bool read_body = true) {
    thread_ = std::thread([this, handler, read_body] {
      while (auto request = server_->next_request()) {
        Seen seen{std::string(request->method()), std::string(request->url()), request->headers(), {}};
        if (read_body) {
          std::unique_lock lock(mutex_);
          // While held, the body is not read, which is how SendsContinueOnlyWhenTheBodyIsRead
          // checks that 100 waits for the read.
          changed_.wait(lock, [&] { return body_allowed_; });
        }
        if (read_body) seen.body = request->read_body();
        auto answer = handler(seen);
        {
          std::lock_guard lock(mutex_);
          // Recorded before respond, so any test that has received an answer finds its request in
          // seen().
          seen_.push_back(seen);
        }
        changed_.notify_all();
        // respond consumes the request; false means the answer could not be sent, which sent()
        // reports in order.
        const bool sent = std::move(*request).respond(std::move(answer)).has_value();
        std::lock_guard lock(mutex_);
        sent_.push_back(sent);
      }
    });
  }

  // Set without the lock; it is only ever called before serve() starts the thread.
  void hold_body_reads() { body_allowed_ = false; }
  void allow_body_reads() {
    {
      std::lock_guard lock(mutex_);
      body_allowed_ = true;
    }
    changed_.notify_all();
  }

  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::vector<bool> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  std::uint16_t port() const { return server_->port(); }

  // A failed read becomes 413 when it is too large and 400 otherwise, with the error text in the
  // body; otherwise the body is echoed, or, when the body was unread, the URL, so an unread GET
  // /after answers "/after".
  static HttpResponse echo_body(const Seen& seen) {
    if (seen.body && !*seen.body) {
      auto answer =
          HttpResponse::text((seen.body->error().too_large ? "too large: " : "failed: ") + seen.body->error().text);
      answer.set_status(seen.body->error().too_large ? 413 : 400);
      return answer;
    }
    return HttpResponse::text(seen.body ? **seen.body : seen.url);
  }

  // Derived fixtures overwrite this before calling the base SetUp.
  HttpServerLimits limits_ = kLimits;
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<bool> sent_;  // whether each answer could be sent
  bool body_allowed_ = true;
};

TEST_F(HttpServerTest, HandsOnTheRequestAsReceivedAndAnswersInOrder) {
  serve([](const Seen&) {
    auto answer = HttpResponse::text("done");
    answer.set_status(202);
    answer.append_header("X-Zeta", "z");
    answer.append_header("x-alpha", "a");
    return answer;
  });
  RawClient client(port());
  client.send(
      "POST /a/b?c=d%20e&f HTTP/1.1\r\nHost: h\r\nX-Two: 1\r\nx-two: 2\r\norigin: o\r\n"
      "Content-Length: 5\r\n\r\nhello");
  auto answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->version, "HTTP/1.1");
  EXPECT_EQ(answer->status, 202);
  // Content-Type comes first, the handler's headers follow in order with their case kept, and
  // Date, Server and Content-Length are added after them.
  EXPECT_THAT(answer->header_names(),
              ElementsAre("Content-Type", "X-Zeta", "x-alpha", "Date", "Server", "Content-Length"));
  EXPECT_EQ(answer->header("Content-Type"), "text/plain; charset=UTF-8");
  EXPECT_TRUE(
      std::regex_match(*answer->header("Date"),
                       std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)")))
      << *answer->header("Date");
  EXPECT_EQ(answer->header("Content-Length"), "4");
  EXPECT_EQ(answer->body, "done");

  // Kept alive: the next request on the same connection is served too.
  client.send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(client.read_response());

  const auto requests = seen();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "/a/b?c=d%20e&f");
  EXPECT_THAT(requests[0].headers,
              ElementsAreArray(std::vector<HttpHeader>{
                  {"Host", "h"}, {"X-Two", "1"}, {"x-two", "2"}, {"origin", "o"}, {"Content-Length", "5"}}));
  // The body is the five bytes that Content-Length: 5 names.
  EXPECT_THAT(requests[0].body, Optional(std::expected<std::string, BodyError>("hello")));
  EXPECT_EQ(requests[1].url, "/next");
}

TEST_F(HttpServerTest, ReadsChunkedBodiesAndKeepsTheMethodTextAsSent) {
  serve(echo_body);
  RawClient client(port());
  client.send("post /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  auto answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "abcde");
  EXPECT_EQ(seen().at(0).method, "post");
}

TEST_F(HttpServerTest, SendsContinueOnlyWhenTheBodyIsRead) {
  hold_body_reads();
  serve(echo_body);
  RawClient client(port());
  client.send("POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // Held reads mean no interim answer within 200 ms.
  EXPECT_FALSE(client.read_response(false, 200ms)) << "100 before the body was asked for";
  allow_body_reads();
  auto interim = client.read_response();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  client.send("abc");
  auto answer = client.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "abc");
}

TEST_F(HttpServerTest, AnUnreadBodyEndsTheConnectionAfterTheAnswer) {
  // The handler never reads the body, so no 100 is sent, and the connection closes even though the
  // client sends the body afterwards.
  serve(echo_body, false);
  for (const char* expect : {"Expect: 100-continue\r\n", ""}) {
    RawClient client(port());
    client.send(std::string("POST /x HTTP/1.1\r\nHost: h\r\n") + expect + "Content-Length: 3\r\n\r\n");
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << expect;
    EXPECT_EQ(answer->status, 200) << "no 100 first: " << expect;
    EXPECT_EQ(answer->header("Connection"), "close") << expect;
    client.send("abc");
    EXPECT_TRUE(client.closed_within(5s)) << expect;
  }
}

TEST_F(HttpServerTest, AnswersHeadWithoutABody) {
  serve(echo_body, false);
  RawClient client(port());
  client.send("HEAD /health HTTP/1.1\r\nHost: h\r\n\r\nGET /after HTTP/1.1\r\nHost: h\r\n\r\n");
  // Passing true tells the client that no body follows this head.
  auto head = client.read_response(true);
  ASSERT_TRUE(head);
  // The head is that of a GET answer: echo_body gives "/health", which is 7 bytes.
  EXPECT_EQ(head->header("Content-Length"), "7");  // what a GET of "/health" would have got
  auto next = client.read_response();
  ASSERT_TRUE(next) << "the answer to HEAD carried bytes after its head";
  EXPECT_EQ(next->body, "/after");
}

TEST_F(HttpServerTest, GivesALengthToEveryAnswerThatMayHaveABody) {
  serve([](const Seen& seen) { return HttpResponse::empty(seen.url == "/none" ? 204 : 200); }, false);
  RawClient client(port());
  client.send("OPTIONS /none HTTP/1.1\r\nHost: h\r\n\r\nGET /empty HTTP/1.1\r\nHost: h\r\n\r\n");
  auto none = client.read_response();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 204);
  // A 204 carries no Content-Length at all, while an empty 200 carries "0".
  EXPECT_THAT(none->header_names(), ElementsAre("Date", "Server"));
  auto empty = client.read_response();
  ASSERT_TRUE(empty);
  EXPECT_THAT(empty->header_names(), ElementsAre("Date", "Server", "Content-Length"));
  EXPECT_EQ(empty->header("Content-Length"), "0");
}

TEST_F(HttpServerTest, KeepsHttp10ConnectionsOnlyWhenAsked) {
  serve(echo_body, false);
  // HTTP/1.0 closes after its answer unless keep-alive is asked for.
  RawClient once(port());
  once.send("GET /one HTTP/1.0\r\n\r\n");
  auto answer = once.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->version, "HTTP/1.0");
  EXPECT_TRUE(once.closed_within(5s));

  RawClient kept(port());
  kept.send("GET /two HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
  answer = kept.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->header("Connection"), "keep-alive");
  kept.send("GET /three HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(kept.read_response());
}

struct BadRequest {
  std::string_view name;
  std::string request;
  int status;
};
// Each request is refused with 400, or with 505 for versions other than 1.0 and 1.1; the
// 20000-byte header stands for a head larger than the server takes.
const BadRequest kBadRequests[] = {
    {"no request line", "GARBAGE\r\n\r\n", 400},
    {"two blanks", "GET  /x HTTP/1.1\r\nHost: h\r\n\r\n", 400},
    {"no version", "GET /x\r\nHost: h\r\n\r\n", 400},
    {"header without colon", "GET /x HTTP/1.1\r\nHost h\r\n\r\n", 400},
    {"two lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
    {"head too large", "GET /x HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 400},
    {"HTTP/2.0", "GET /x HTTP/2.0\r\nHost: h\r\n\r\n", 505},
    {"HTTP/1.2", "GET /x HTTP/1.2\r\nHost: h\r\n\r\n", 505},
    {"HTTP/0.9", "GET /x HTTP/0.9\r\n\r\n", 505},
    {"h2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 505},
    {"no Host", "GET /x HTTP/1.1\r\nX-Host: h\r\n\r\n", 400},
    {"two Hosts", "GET /x HTTP/1.1\r\nHost: h\r\nhost: h\r\n\r\n", 400},
    {"two Hosts in HTTP/1.0", "GET /x HTTP/1.0\r\nHost: h\r\nHost: g\r\n\r\n", 400},
};

TEST_F(HttpServerTest, AnswersWhatItCannotHandOnItself) {
  serve(echo_body, false);
  for (const auto& c : kBadRequests) {
    RawClient client(port());
    client.send(c.request);
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
  }
  ASSERT_TRUE(exchange(port(), "GET /good HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto requests = seen();
  // Only /good may reach the handler, which leaves exactly one request in seen().
  ASSERT_EQ(requests.size(), 1u) << "a bad request reached the handler";
  EXPECT_EQ(requests[0].url, "/good");
}

// A request of each value, its body in chunks and a request after it. Where the codings are
// refused, the connection must end after the answer: the bytes after the head are never read as
// a request of their own.
struct Coding {
  std::string_view name;
  std::string head;  // the lines after the request line
  int status;
};
// 200 for chunked alone, 501 for a coding the server does not decode, and 400 for framing that is
// malformed or ambiguous.
const Coding kCodings[] = {
    {"chunked", "Transfer-Encoding: chunked\r\n", 200},
    {"letter case of no account", "Transfer-Encoding: Chunked\r\n", 200},
    {"blanks and an empty element", "Transfer-Encoding:  chunked , \r\n", 200},
    {"unknown", "Transfer-Encoding: xchunked\r\n", 501},
    {"unknown before chunked", "Transfer-Encoding: xchunked, chunked\r\n", 501},
    {"unknown after chunked", "Transfer-Encoding: chunked, br\r\n", 501},
    {"identity, no longer a coding", "Transfer-Encoding: identity\r\n", 501},
    {"gzip alone", "Transfer-Encoding: gzip\r\n", 400},
    {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", 400},
    {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 400},
    {"gzip under chunked, not decoded here", "Transfer-Encoding: gzip, chunked\r\n", 501},
    {"gzip under chunked, in two fields", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 501},
    {"chunked, then another field", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
    {"empty", "Transfer-Encoding: \r\n", 400},
    {"not a token", "Transfer-Encoding: \"chunked\"\r\n", 400},
    {"chunked with a length", "Transfer-Encoding: chunked\r\nContent-Length: 8\r\n", 400},
    {"a length with chunked", "Content-Length: 8\r\nTransfer-Encoding: chunked\r\n", 400},
    {"gzip with a length", "Transfer-Encoding: gzip\r\nContent-Length: 8\r\n", 400},
};

TEST_F(HttpServerTest, ReadsOnlyChunkedAloneAndEndsTheConnectionOnAnyOtherCoding) {
  serve(echo_body);
  const std::string body = "3\r\nabc\r\n0\r\n\r\n";
  const std::string after = "GET /after HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const auto& c : kCodings) {
    RawClient client(port());
    // The chunked body and a following GET go out in one send, so a refused coding that read on
    // would turn those bytes into a request.
    client.send("POST /x HTTP/1.1\r\nHost: h\r\n" + c.head + "\r\n" + body + after);
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(answer->body, "abc") << c.name;
      auto next = client.read_response();
      ASSERT_TRUE(next) << c.name;
      // The following GET is answered with the empty body that its read gives.
      EXPECT_EQ(next->body, "") << c.name;
      continue;
    }
    EXPECT_EQ(answer->header("Connection"), "close") << c.name;
    EXPECT_FALSE(client.read_response()) << c.name << ": the body was read as a request";
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
  }
  // HTTP/1.0 knows no codings: its framing is in doubt even with chunked.
  RawClient old(port());
  old.send("POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + body + after);
  auto answer = old.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_FALSE(old.read_response());

  std::size_t accepted = 0;
  // Each accepted coding brings two handled requests, the POST and the GET after it; the HTTP/1.0
  // case brings none.
  for (const auto& c : kCodings) accepted += c.status == 200;
  EXPECT_EQ(seen().size(), 2 * accepted) << "a refused request reached the handler";
}

struct LargeBody {
  std::string_view name;
  std::string request;
};
// 1025 is one byte past the 1024 limit; the huge length is refused without sending 100; hex 400 is
// 1024, and one more chunk byte makes 1025.
const LargeBody kLargeBodies[] = {
    {"length over the limit", "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1025\r\n\r\n"},
    {"length over the limit, waiting for 100",
     "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 999999999999\r\n\r\n"},
    {"chunks over the limit", "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n400\r\n" +
                                  std::string(1024, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n"},
};

TEST_F(HttpServerTest, RefusesBodiesOverTheLimit) {
  serve(echo_body);
  for (const auto& c : kLargeBodies) {
    RawClient client(port());
    client.send(c.request);
    auto answer = client.read_response();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 413) << c.name << " (no 100 first)";
    EXPECT_EQ(answer->body, "too large: over the body limit") << c.name;
    EXPECT_TRUE(client.closed_within(5s)) << c.name;
  }
  // A body right at the limit is read.
  auto answer =
      exchange(port(), "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1024\r\n\r\n" + std::string(1024, 'a'));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(HttpServerTest, ClosesConnectionsThatStall) {
  serve(echo_body);
  RawClient partial_head(port());
  // The cut-off head meets head_timeout, the answered connection meets idle_timeout, and the
  // silent one never sends a byte; each is 300 ms.
  partial_head.send("GET /x HTTP/1.1\r\nHost:");
  RawClient idle(port());
  idle.send("GET /x HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(idle.read_response());
  RawClient silent(port());

  EXPECT_TRUE(partial_head.closed_within(5s));
  EXPECT_TRUE(idle.closed_within(5s));
  EXPECT_TRUE(silent.closed_within(5s));
}

TEST_F(HttpServerTest, ABodyThatStallsFailsItsReadAndOthersAreServedAfter) {
  serve(echo_body);
  RawClient stalled(port());
  // Three of ten bytes are sent, so the read fails once stall_timeout has passed.
  stalled.send("POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc");
  RawClient other(port());
  other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");

  auto failed = stalled.read_response();
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 400);
  EXPECT_EQ(failed->body, "failed: timed out waiting for the rest of the body");
  auto answer = other.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "");  // its (empty) body was read: a GET carries none
}

// A body that never stalls but comes too slowly as a whole: cut after about a second, whatever its
// framing, while one at a steady rate takes longer than that and is read.
class SlowBodyTest : public HttpServerTest {
 protected:
  void SetUp() override {
    // The 5 s bounds are far longer than the test waits, so only the one-second grace and the rate
    // of 512 bytes a second can cut a body.
    limits_ = {.head_timeout = 5s,
               .stall_timeout = 5s,
               .idle_timeout = 5s,
               .body_limit = 1024,
               .body_grace = 1s,
               .body_rate = 512};
    HttpServerTest::SetUp();
  }
};

struct Paced {
  std::string_view name;
  std::string head;
  std::string piece;  // sent every 100 ms
  std::string last;   // after ten pieces, for a body that keeps up
  bool cut;
};
// One byte every 100 ms is 10 bytes a second, well below 512, so it is cut. 100 bytes every 100 ms
// reaches 1000 bytes after ten pieces, where the length ends the body or "0\r\n\r\n" ends the
// chunks (hex 64 is 100).
const Paced kPacedBodies[] = {
    {"a length, a byte at a time", "Content-Length: 1000\r\n", "a", "", true},
    {"chunks of a byte", "Transfer-Encoding: chunked\r\n", "1\r\na\r\n", "", true},
    {"a length, 100 bytes at a time", "Content-Length: 1000\r\n", std::string(100, 'a'), "", false},
    {"chunks of 100 bytes", "Transfer-Encoding: chunked\r\n", "64\r\n" + std::string(100, 'a') + "\r\n", "0\r\n\r\n",
     false},
};

TEST_F(SlowBodyTest, CutsABodyThatComesTooSlowlyAndServesOthersAtOnce) {
  serve(echo_body);
  for (const auto& c : kPacedBodies) {
    const auto start = std::chrono::steady_clock::now();
    RawClient sender(port());
    sender.send("POST /x HTTP/1.1\r\nHost: h\r\n" + c.head + "\r\n");
    RawClient other(port());
    other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
    std::optional<testing::RawResponse> answer;
    // At most 50 rounds of 100 ms, about 5 s; bodies that are cut keep sending until they are
    // answered.
    for (int i = 0; i < 50 && !answer; ++i) {
      if (c.cut || i < 10) sender.send(c.piece);
      if (!c.cut && i == 9) sender.send(c.last);
      answer = sender.read_response(false, 100ms);
    }
    const auto answered = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(answer) << c.name;
    auto served = other.read_response();
    ASSERT_TRUE(served) << c.name;
    EXPECT_EQ(served->status, 200) << c.name;
    if (c.cut) {
      EXPECT_EQ(answer->status, 400) << c.name;
      EXPECT_EQ(answer->body, "failed: the body came in too slowly") << c.name;
      // An answer in under 3 s shows the rate cut the body, not the 5 s stall bound.
      EXPECT_LT(answered, 3s) << c.name << ": not cut near its second, the stall bound is 5 s";
      EXPECT_TRUE(sender.closed_within(5s)) << c.name;
    } else {
      EXPECT_EQ(answer->status, 200) << c.name;
      EXPECT_EQ(answer->body.size(), 1000u) << c.name;
    }
  }
}

TEST_F(HttpServerTest, AnAnswerTheClientDoesNotTakeHoldsUpOthersOnlyWithinTheStallBound) {
  const std::string big(8 << 20, 'a');  // more than the socket buffers hold
  serve([&](const Seen& seen) { return seen.url == "/big" ? HttpResponse::text(big) : echo_body(seen); }, false);
  RawClient reader(port());
  reader.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  auto answer = reader.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body.size(), big.size());

  // hog asks for the 8 MiB answer and never reads it.
  RawClient hog(port(), 4096);
  hog.send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n");
  RawClient other(port());
  other.send("GET /other HTTP/1.1\r\nHost: h\r\n\r\n");
  answer = other.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "/other");
  server_->stop();
  thread_.join();  // the last report is made after its answer went out
  // The reader's answer went out, the hog's failed at the stall bound, and only after that did the
  // answer to other go out.
  EXPECT_THAT(sent(), ElementsAre(true, false, true));
}

class BoundedServerTest : public HttpServerTest {
 protected:
  void SetUp() override {
    // At most two connections are served at a time.
    limits_ = {.head_timeout = 5s, .stall_timeout = 5s, .idle_timeout = 5s, .body_limit = 1024, .max_connections = 2};
    HttpServerTest::SetUp();
  }
};

TEST_F(BoundedServerTest, AConnectionPastTheBoundWaitsUntilAnotherEnds) {
  serve(echo_body, false);
  auto first = std::make_unique<RawClient>(port());
  RawClient second(port());
  for (RawClient* client : {first.get(), &second}) {
    client->send("GET /open HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_TRUE(client->read_response());
  }
  RawClient waiting(port());
  waiting.send("GET /waiting HTTP/1.1\r\nHost: h\r\n\r\n");
  // The third connection is not served while two are open; closing the first lets it through.
  EXPECT_FALSE(waiting.read_response(false, 300ms)) << "served past the bound";
  first.reset();
  const auto answer = waiting.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "/waiting");
}

TEST_F(HttpServerTest, StopEndsTheWaitForGood) {
  std::thread waiter([&] {
    // Both calls return nothing: once stopped, the server stays stopped.
    EXPECT_FALSE(server_->next_request());
    EXPECT_FALSE(server_->next_request());
  });
  server_->stop();
  waiter.join();
}

TEST(HttpServerCreate, FailsWithTheSystemsText) {
  auto held = HttpServer::create("127.0.0.1:0");
  // held keeps its port bound, which makes the first case's address already in use.
  ASSERT_TRUE(held);
  const std::string taken = "127.0.0.1:" + std::to_string((*held)->port());
  struct Case {
    std::string address;
    std::string error;
  };
  // The system's own texts, which differ from one system to the next.
  const Case cases[] = {
      {taken, boost::system::error_code(boost::asio::error::address_in_use).message()},
      {"127.0.0.1", "no port in '127.0.0.1'"},
      {"127.0.0.1:notaport", boost::system::error_code(boost::asio::error::service_not_found).message()},
  };
  for (const auto& c : cases) {
    auto server = HttpServer::create(c.address);
    ASSERT_FALSE(server) << c.address;
    EXPECT_EQ(server.error(), c.error) << c.address;
  }
}

}  // namespace
}  // namespace ambrelin
