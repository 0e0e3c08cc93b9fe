/*
 * Tests the local bridge's HTTP handling from the outside: the fixture starts an HttpServer on a
 * free loopback port with small limits and runs serve_bridge on its own thread, against a
 * recording desktop and a recording console. Each test writes raw HTTP text and checks the status,
 * the body, the headers ahead of the server's own, the console lines and what the desktop was
 * asked to print or open. Case tables are built with request() and origin(), and expect_answer
 * checks one exchange against one case. A subclass with long timeouts runs the crowd and memory
 * tests, which check that stalled, silent or slow clients hold up no other and that huge bodies
 * cost memory in proportion to their size.
 */
#include "program/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "platform/platform.h"
#include "testing/raw_http.h"
#include "testing/recording_console.h"
#include "testing/support.h"
#include "core/paths.h"

namespace ambrelin {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::exchange;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::RawClient;
using testing::RawResponse;

// The origin most cases send; the bridge accepts it, and the route cases show that a variant of it
// by one character is refused.
constexpr std::string_view kLocal = "http://localhost:4321";
// The content type of every text answer, refused or not.
constexpr std::string_view kText = "text/plain; charset=UTF-8";

// A request as a browser's page would send it; `headers` are whole lines.
std::string request(std::string_view method, std::string_view url, std::string_view headers,
                    std::optional<std::string_view> body = std::nullopt) {
  // The Host header is fixed, so no case varies it; the caller's `headers` follow it.
  std::string text = std::string(method) + " " + std::string(url) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text += headers;
  // Content-Length is written only when a body is given, so a GET has none and a POST given ""
  // declares 0. Cases that send the head alone put their own Content-Length in `headers` and pass
  // no body.
  if (body) text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
  text += "\r\n";
  // The body follows the blank line as is; nothing in it is escaped or encoded.
  if (body) text += *body;
  return text;
}

// One Origin header line; a case that passes two of these sends two headers, in that order.
std::string origin(std::string_view value) { return "Origin: " + std::string(value) + "\r\n"; }

// What every answer to an allowed origin carries: the text type and that very origin echoed back,
// never a wildcard.
std::vector<HttpHeader> text_headers(std::string_view allowed) {
  return {{"Content-Type", std::string(kText)}, {"Access-Control-Allow-Origin", std::string(allowed)}};
}
// A refused origin gets no Access-Control-Allow-Origin, so a page cannot read the refusal.
const std::vector<HttpHeader> kRefusedHeaders = {{"Content-Type", std::string(kText)}};
// A preflight answer names only POST and OPTIONS and only the Content-Type request header.
std::vector<HttpHeader> preflight_headers(std::string_view allowed) {
  return {{"Access-Control-Allow-Origin", std::string(allowed)},
          {"Access-Control-Allow-Methods", "POST, OPTIONS"},
          {"Access-Control-Allow-Headers", "Content-Type"}};
}

// The headers before the server's own; these must all come at the end.
std::vector<HttpHeader> bridge_headers(const RawResponse& answer) {
  // Walks the headers in order: once one of the server's four names is seen, any later bridge
  // header fails the expectation. Only the bridge's headers are returned, so cases can compare
  // them without the changing Date.
  std::vector<HttpHeader> ours;
  bool server_part = false;
  for (const auto& [name, value] : answer.headers) {
    // Content-Length counts as the server's, so it is never part of what cases compare.
    const bool servers = name == "Date" || name == "Server" || name == "Content-Length" || name == "Connection";
    EXPECT_TRUE(servers || !server_part) << name << " after the server's headers";
    server_part = server_part || servers;
    if (!servers) ours.push_back({name, value});
  }
  return ours;
}

std::string received_line(std::string_view raw) {
  // The request line up to its version, query kept: "GET /health?x=1 HTTP/1.1..." gives "GET
  // /health?x=1".
  const std::string_view line = raw.substr(0, raw.find(" HTTP/"));
  return "Received request: " + std::string(line);
}

// One expected exchange; an empty `err` means no line on standard error at all.
struct BridgeCase {
  std::string name;
  std::string raw;
  int status;
  std::string body;
  std::vector<HttpHeader> headers;
  std::string err;  // the one line on standard error, if any
};

class BridgeTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Port 0 lets the system pick a free port, which port() reads back; limits_ is already set, so
    // a subclass can change it before calling this SetUp.
    auto created = HttpServer::create("127.0.0.1:0", limits_);
    ASSERT_TRUE(created) << created.error();
    server_ = std::move(*created);
    // serve_bridge runs until stop(), so it gets its own thread, which TearDown joins.
    thread_ = std::thread([this] { serve_bridge(app_, *server_); });
  }

  void TearDown() override {
    // Prints held by hold_prints are let go first, so a held print cannot keep the serving thread
    // from ending after stop().
    desktop_.release_prints();
    server_->stop();
    thread_.join();
    TempDirTest::TearDown();
  }

  struct Logged {
    std::optional<RawResponse> answer;
    std::vector<std::string> out;
    std::vector<std::string> err;
  };

  // One exchange, and the console lines written for it (all are written before the answer).
  Logged exchange_logged(const std::string& raw) {
    // Lines of earlier exchanges are dropped, so only this exchange's lines are returned.
    console_.clear();
    auto answer = exchange(port(), raw);
    return {answer, console_.out_lines(), console_.err_lines()};
  }

  // Every case, refused ones included, writes exactly one line to standard output: its received
  // line.
  void expect_answer(const BridgeCase& c) {
    const auto logged = exchange_logged(c.raw);
    ASSERT_TRUE(logged.answer) << c.name;
    EXPECT_EQ(logged.answer->status, c.status) << c.name;
    EXPECT_EQ(logged.answer->body, c.body) << c.name;
    EXPECT_THAT(bridge_headers(*logged.answer), ElementsAreArray(c.headers)) << c.name;
    EXPECT_THAT(logged.out, ElementsAre(received_line(c.raw))) << c.name;
    if (c.err.empty())
      EXPECT_THAT(logged.err, IsEmpty()) << c.name;
    else
      EXPECT_THAT(logged.err, ElementsAre(c.err)) << c.name;
  }

  // The port the system chose when SetUp created the server.
  std::uint16_t port() const { return server_->port(); }

  // A body over 4096 bytes is refused with 413. The grace and the rate bound how slowly a body may
  // come, while the 5 s timeouts are long enough to stay out of the way of every case here.
  HttpServerLimits limits_{.head_timeout = 5s,
                           .stall_timeout = 5s,
                           .idle_timeout = 5s,
                           .body_limit = 4096,
                           .body_grace = 1s,
                           .body_rate = 512};
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  // Built from borrowed fakes, so desktop_ and console_ are declared before it and outlive it;
  // server_ and thread_, declared after, are destroyed first.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
  std::unique_ptr<HttpServer> server_;
  std::thread thread_;
};

std::vector<BridgeCase> route_cases() {
  // A refused request logs this prefix followed by the Origin value as sent; a missing and an
  // empty Origin both give the prefix with nothing after it.
  const std::string refused = "Rejected local bridge request from origin: ";
  std::vector<BridgeCase> cases;
  // Every allowed origin, not just kLocal, must get the health answer with its own value echoed.
  for (const auto allowed : ALLOWED_ORIGINS)
    cases.push_back({"health from " + std::string(allowed), request("GET", "/health", origin(allowed)), 200, "OK",
                     text_headers(allowed), ""});
  // Origins are matched byte for byte, with no case folding or trimming, and only the first Origin
  // header counts. Preflights are answered 204 on any path, yet a refused origin still gets 403.
  // Routes and methods are case-sensitive, a query does not change the route, a known path with
  // the wrong method gives 405 and a POST to an unknown path gives 404. HEAD gets 405 with an
  // empty body.
  const std::vector<BridgeCase> rest = {
      {"health with a query", request("GET", "/health?x=1&y=%20z", origin(kLocal)), 200, "OK", text_headers(kLocal),
       ""},
      {"header name in lower case", request("GET", "/health", "origin: http://localhost:4321\r\n"), 200, "OK",
       text_headers(kLocal), ""},
      {"header name in upper case", request("GET", "/health", "ORIGIN: http://localhost:4321\r\n"), 200, "OK",
       text_headers(kLocal), ""},
      {"no Origin", request("GET", "/health", ""), 403, "Origin not allowed", kRefusedHeaders, refused},
      {"empty Origin", request("GET", "/health", "Origin:\r\n"), 403, "Origin not allowed", kRefusedHeaders, refused},
      {"trailing slash", request("GET", "/health", origin("http://localhost:4321/")), 403, "Origin not allowed",
       kRefusedHeaders, refused + "http://localhost:4321/"},
      {"scheme in upper case", request("GET", "/health", origin("HTTP://localhost:4321")), 403, "Origin not allowed",
       kRefusedHeaders, refused + "HTTP://localhost:4321"},
      {"host in upper case", request("GET", "/health", origin("http://LOCALHOST:4321")), 403, "Origin not allowed",
       kRefusedHeaders, refused + "http://LOCALHOST:4321"},
      {"other port", request("GET", "/health", origin("http://localhost:4322")), 403, "Origin not allowed",
       kRefusedHeaders, refused + "http://localhost:4322"},
      {"first of two Origins refused", request("GET", "/health", origin("https://evil.example") + origin(kLocal)), 403,
       "Origin not allowed", kRefusedHeaders, refused + "https://evil.example"},
      {"first of two Origins allowed", request("GET", "/health", origin(kLocal) + origin("https://evil.example")), 200,
       "OK", text_headers(kLocal), ""},
      {"preflight outside the routes", request("OPTIONS", "/nowhere?q=1", origin(kLocal)), 204, "",
       preflight_headers(kLocal), ""},
      {"preflight of print", request("OPTIONS", "/print", origin(ALLOWED_ORIGINS[1])), 204, "",
       preflight_headers(ALLOWED_ORIGINS[1]), ""},
      {"preflight from a refused origin", request("OPTIONS", "/print", origin("https://evil.example")), 403,
       "Origin not allowed", kRefusedHeaders, refused + "https://evil.example"},
      {"GET of print", request("GET", "/print", origin(kLocal)), 405, "Method not allowed", text_headers(kLocal), ""},
      {"GET of a path in other case", request("GET", "/Health", origin(kLocal)), 405, "Method not allowed",
       text_headers(kLocal), ""},
      {"GET with a trailing slash", request("GET", "/health/", origin(kLocal)), 405, "Method not allowed",
       text_headers(kLocal), ""},
      {"POST of health", request("POST", "/health", origin(kLocal), ""), 404, "Not found", text_headers(kLocal), ""},
      {"POST of print with a trailing slash", request("POST", "/print/", origin(kLocal), ""), 404, "Not found",
       text_headers(kLocal), ""},
      {"POST of a path in other case", request("POST", "/Open", origin(kLocal), ""), 404, "Not found",
       text_headers(kLocal), ""},
      {"HEAD of health", request("HEAD", "/health", origin(kLocal)), 405, "", text_headers(kLocal), ""},
      {"PUT", request("PUT", "/print", origin(kLocal), "{}"), 405, "Method not allowed", text_headers(kLocal), ""},
      {"DELETE", request("DELETE", "/health", origin(kLocal)), 405, "Method not allowed", text_headers(kLocal), ""},
      {"PATCH", request("PATCH", "/open", origin(kLocal), "{}"), 405, "Method not allowed", text_headers(kLocal), ""},
      {"method in lower case", request("get", "/health", origin(kLocal)), 405, "Method not allowed",
       text_headers(kLocal), ""},
  };
  // The per-origin health cases come first, then the rest, in table order.
  cases.insert(cases.end(), rest.begin(), rest.end());
  return cases;
}

// Refused preflights show that the origin is checked before the route, and no route case may reach
// the printer.
TEST_F(BridgeTest, ChecksTheOriginThenRoutes) {
  for (const auto& c : route_cases()) expect_answer(c);
  EXPECT_THAT(desktop_.printed(), IsEmpty());
}

// A valid base64 payload whose decoded text begins with the PDF header.
const std::string kPdf = [] {
  std::string text;
  base64_encode_append(text, "%PDF-1.7 a test document");
  return text;
}();

// Neither argument is escaped in the JSON, so callers pass only text that needs no escaping.
std::string print_body(std::string_view name = "a.pdf", std::string_view payload = kPdf) {
  return R"({"file_name":")" + std::string(name) + R"(","pdf_base64":")" + std::string(payload) + R"("})";
}

// Each answers with its error text, which is also the one line on standard error.
std::vector<BridgeCase> failing_documents() {
  // The part of a case that varies; the loop below adds the allowed-origin headers and the
  // standard error line.
  struct Failing {
    std::string name;
    std::string raw;
    int status;
    std::string body;
  };
  // JSON is parsed whole before any field is checked: a bad payload followed by bad JSON reports
  // the syntax error. A duplicate key keeps its later value, so the faulty first payload is never
  // decoded. The second 413 case sends its head alone with "Expect: 100-continue", so it is
  // refused on its declared length before any body byte is sent.
  const std::vector<Failing> failing = {
      {"empty body", request("POST", "/print", origin(kLocal), ""), 400, "Invalid JSON body: incomplete JSON"},
      {"trailing garbage", request("POST", "/print", origin(kLocal), print_body() + " x"), 400,
       "Invalid JSON body: extra data"},
      {"two values", request("POST", "/open", origin(kLocal), "{} {}"), 400, "Invalid JSON body: extra data"},
      {"decoding fault, then invalid JSON",
       request("POST", "/print", origin(kLocal), R"({"file_name":"a.pdf","pdf_base64":"QU*D","x":[})"), 400,
       "Invalid JSON body: syntax error"},
      {"decoding fault in a payload its duplicate replaced",
       request("POST", "/print", origin(kLocal), R"({"file_name":"a.pdf","pdf_base64":"QU*D","pdf_base64":"QUJD"})"),
       400, "file_data is not a valid PDF payload"},
      {"print without payload", request("POST", "/print", origin(kLocal), R"({"file_name":"a.pdf"})"), 400,
       "missing or invalid 'pdf_base64'"},
      {"print of no PDF", request("POST", "/print", origin(kLocal), print_body("a.pdf", "QUJD")), 400,
       "file_data is not a valid PDF payload"},
      {"open of an empty object", request("POST", "/open", origin(kLocal), "{}"), 400, "missing or invalid 'subject'"},
      {"open with to null",
       request("POST", "/open", origin(kLocal),
               R"({"subject":"s","body":"b","file_name":"n.txt","pdf_base64":"QUJD","to":null})"),
       400, "missing or invalid 'to'"},
      {"body over the limit", request("POST", "/print", origin(kLocal), std::string(5000, ' ')), 413,
       "Request body too large"},
      {"body over the limit, waiting for 100",
       request("POST", "/open", origin(kLocal) + "Expect: 100-continue\r\nContent-Length: 999999999\r\n"), 413,
       "Request body too large"},
  };
  std::vector<BridgeCase> cases;
  for (const auto& f : failing)
    cases.push_back({f.name, f.raw, f.status, f.body, text_headers(kLocal), "Local bridge request failed: " + f.body});
  return cases;
}

TEST_F(BridgeTest, AnswersFailedDocumentsWithTheirErrorText) {
  // None of the failing cases may reach the desktop, by print or by draft.
  for (const auto& c : failing_documents()) expect_answer(c);
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(BridgeTest, ABodyThatComesAByteAtATimeGetsTheAnswerOfTheWholeBody) {
  for (const auto& c : failing_documents()) {
    // The 413 cases are answered from their heads alone, so sending their bodies byte by byte
    // would test nothing.
    if (c.status == 413) continue;  // refused at its head
    // The offset just past the blank line that ends the head; every case's raw text has one.
    const auto head_end = c.raw.find("\r\n\r\n") + 4;
    RawClient client(port());
    client.send(std::string_view(c.raw).substr(0, head_end));
    // Each byte is a separate send, so the bridge must gather a body from many small reads and
    // still answer as for the whole.
    for (const char byte : std::string_view(c.raw).substr(head_end)) client.send(std::string_view(&byte, 1));
    const auto answer = client.read_response();
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->body, c.body) << c.name;
  }
}

// The regular files under a folder, at any depth.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

TEST_F(BridgeTest, AFailedDocumentLeavesNoFile) {
  // The folder the bridge writes its files under, inside the test's temporary folder.
  const auto app_dir = tmp_ / "vsk-ambrelin";
  // A folder that has a child, named as the draft's attachment, so writing the attachment fails.
  std::filesystem::create_directories(app_dir / "in-the-way.txt" / "x");
  // Left open after "to": so the two drafts below finish it with null and with "".
  const std::string open_body = R"({"subject":"","body":"","file_name":"in-the-way.txt","pdf_base64":"QUJD","to":)";
  // Failures at each step: a payload that is no PDF, a faulty payload, a name with a slash, a name
  // over 300 bytes, trailing garbage, and two drafts whose attachment cannot be written or whose
  // recipients are invalid.
  const std::string failing[] = {
      request("POST", "/print", origin(kLocal), print_body("a.pdf", "QUJD")),
      request("POST", "/print", origin(kLocal), print_body("a.pdf", kPdf + "QQ")),
      request("POST", "/print", origin(kLocal), print_body("a/b.pdf")),
      request("POST", "/print", origin(kLocal), print_body(std::string(300, 'n') + ".pdf")),
      request("POST", "/print", origin(kLocal), print_body() + " x"),
      request("POST", "/open", origin(kLocal), open_body + "null}"),
      request("POST", "/open", origin(kLocal), open_body + "\"\"}"),
  };
  for (const auto& raw : failing) {
    const auto logged = exchange_logged(raw);
    ASSERT_TRUE(logged.answer) << raw;
    EXPECT_EQ(logged.answer->status, 400) << raw << "\n" << logged.answer->body;
  }
  {
    // Declares 4000 bytes but sends fewer; the socket closes when this scope ends, cutting the
    // body.
    RawClient cut(port());
    cut.send(request("POST", "/print", origin(kLocal) + "Content-Length: 4000\r\n") +
             R"({"file_name":"a.pdf","pdf_base64":")" + kPdf);
  }
  // Answered only after the bridge has moved on from the cut request.
  EXPECT_TRUE(exchange(port(), request("GET", "/health", origin(kLocal))));
  // Files may be removed after the answer has gone out, so the folder is polled for up to two
  // seconds.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!files_under(app_dir).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  // Any file still under the app's folder would be one a failed document left behind.
  EXPECT_THAT(files_under(app_dir), IsEmpty());
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(BridgeTest, PrintsAndAnswersWithTheSuccessText) {
  // White space around the one value is allowed; the query is cut from the path.
  const auto logged =
      exchange_logged(request("POST", "/print?copies=2", origin(kLocal), " \r\n" + print_body() + "\t"));
  ASSERT_TRUE(logged.answer);
  EXPECT_EQ(logged.answer->status, 200);
  EXPECT_THAT(bridge_headers(*logged.answer), ElementsAreArray(text_headers(kLocal)));
  const auto printed = desktop_.printed();
  ASSERT_EQ(printed.size(), 1u);
  // The job is written two levels below print-jobs, in a folder of its own; the temporary folder
  // is compared in its canonical form.
  EXPECT_EQ(printed[0].parent_path().parent_path(), platform::canonical(tmp_).value() / "vsk-ambrelin" / "print-jobs");
  EXPECT_EQ(testing::read_all(printed[0]), "%PDF-1.7 a test document");
  // The success text quotes the file's path as path_text writes it.
  EXPECT_EQ(logged.answer->body, "Sent '" + path_text(printed[0]) + "' to the default printer");
  // The logged line keeps the query, though routing ignores it.
  EXPECT_THAT(logged.out, ElementsAre("Received request: POST /print?copies=2"));
  EXPECT_THAT(logged.err, IsEmpty());
}

TEST_F(BridgeTest, AnswersAPrintTheShellRefusedWith400) {
  // Every later print returns this code, which must come back in the answer and on standard error.
  desktop_.refuse_prints_with(31);
  const auto logged = exchange_logged(request("POST", "/print", origin(kLocal), print_body()));
  ASSERT_TRUE(logged.answer);
  const std::string error =
      "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
      "support are configured.";
  // A print the desktop refused gets 400 with the desktop's message, not a 5xx.
  EXPECT_EQ(logged.answer->status, 400);
  EXPECT_EQ(logged.answer->body, error);
  EXPECT_THAT(bridge_headers(*logged.answer), ElementsAreArray(text_headers(kLocal)));
  EXPECT_THAT(logged.err, ElementsAre("Local bridge request failed: " + error));
}

TEST_F(BridgeTest, DraftsAnEmailAndAnswersWithTheSuccessText) {
  // A draft from the third allowed origin: the payload is written under the app's folder with its
  // own file name and opened as a draft.
  const auto logged = exchange_logged(request(
      "POST", "/open", origin(ALLOWED_ORIGINS[2]),
      R"({"subject":"Invoice","body":"Hello","file_name":"notes.txt","pdf_base64":"QUJD","to":["a@example.com"]})"));
  ASSERT_TRUE(logged.answer);
  EXPECT_EQ(logged.answer->status, 200);
  EXPECT_EQ(logged.answer->body, "Opened draft email with attachment: notes.txt");
  EXPECT_THAT(bridge_headers(*logged.answer), ElementsAreArray(text_headers(ALLOWED_ORIGINS[2])));
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(tmp_)));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "notes.txt"), "ABC");
  EXPECT_THAT(logged.err, IsEmpty());
}

TEST_F(BridgeTest, ServesTheNextRequestAfterAClientLeftBeforeItsAnswer) {
  // Prints stay blocked until release_prints, so the first request is still in progress when its
  // client leaves.
  desktop_.hold_prints();
  RawClient leaving(port());
  leaving.send(request("POST", "/print", origin(kLocal), print_body()));
  // Waiting here makes sure the print reached the desktop before the client closes.
  desktop_.wait_for_print();
  leaving.close();
  RawClient next(port());
  next.send(request("GET", "/health", origin(kLocal)));
  // The print is let go only after the next request was sent, so that request waits behind the
  // abandoned one.
  desktop_.release_prints();
  const auto answer = next.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(BridgeTest, SilentClientsDoNotHoldUpOthers) {
  std::vector<std::unique_ptr<RawClient>> silent;
  // Fifty connections that never send a byte, each of which could hold up a server that waited on
  // one head at a time.
  for (int i = 0; i < 50; ++i) silent.push_back(std::make_unique<RawClient>(port()));
  const auto start = std::chrono::steady_clock::now();
  const auto answer = exchange(port(), request("GET", "/health", origin(kLocal)));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // Far below the 5 s head timeout, so health was not served only after the silent clients were
  // cut.
  EXPECT_LT(elapsed, 1s);
}

TEST_F(BridgeTest, CutsATrickledBodyAndAnswersHealthRightAfter) {
  console_.clear();
  const auto start = std::chrono::steady_clock::now();
  RawClient trickler(port());
  // The head declares a 4000-byte body, which then comes one byte per round.
  trickler.send(request("POST", "/print", origin(kLocal) + "Content-Length: 4000\r\n"));
  RawClient health(port());
  // Sent while the trickler is still open, so its answer shows the trickler held nothing up.
  health.send(request("GET", "/health", origin(kLocal)));
  std::optional<RawResponse> cut;
  for (int i = 0; i < 50 && !cut; ++i) {  // a byte every 100 ms: never a stall, but far too slow
    trickler.send("{");
    // Waits up to 100 ms for an answer, which gives the pace of one byte per round.
    cut = trickler.read_response(false, 100ms);
  }
  const auto cut_after = std::chrono::steady_clock::now() - start;
  const auto answer = health.read_response();
  const auto answered_after = std::chrono::steady_clock::now() - start;
  const auto err = console_.err_lines();

  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 400);
  // A body that comes too slowly gets 400 with this text, not 408 or a dropped connection.
  EXPECT_EQ(cut->body, "Failed to read request body: the body came in too slowly");
  EXPECT_THAT(bridge_headers(*cut), ElementsAreArray(text_headers(kLocal)));
  EXPECT_THAT(err, ElementsAre("Local bridge request failed: " + cut->body));
  EXPECT_LT(cut_after, 3s) << "the body's deadline is about a second; the stall bound is 5 s";
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The health answer may come only after the cut, but it must still come well within the time
  // bound.
  EXPECT_LT(answered_after, 3s);
}

TEST_F(BridgeTest, ARequestsLinesAndAnswerComeTogetherWhileOthersAreServed) {
  console_.clear();
  // Short of its last ten bytes at first, so its head is in while its body waits.
  const std::string stalled_print = request("POST", "/print", origin(kLocal), print_body("a.pdf", "QUJD"));
  const auto cut = stalled_print.size() - 10;
  RawClient stalled(port());
  // Everything but the last ten bytes, so the body is held open while another client is served.
  stalled.send(std::string_view(stalled_print).substr(0, cut));
  std::this_thread::sleep_for(100ms);  // its head is in, its body waits
  const auto health = exchange(port(), request("GET", "/health", origin(kLocal)));
  stalled.send(std::string_view(stalled_print).substr(cut));
  const auto printed = stalled.read_response();

  RawClient leaving(port());
  // The head declares 100 bytes but far fewer follow, and close() then ends the body unfinished.
  leaving.send(request("POST", "/open?x", origin(kLocal) + "Content-Length: 100\r\n") + R"({"subject":)");
  std::this_thread::sleep_for(100ms);
  // A refused request served while the open request above is still waiting for its body.
  const auto refused = exchange(port(), request("GET", "/health", origin("https://evil.example")));
  leaving.close();
  std::this_thread::sleep_for(100ms);  // its end is seen before the next request comes
  EXPECT_TRUE(exchange(port(), request("OPTIONS", "/after", origin(kLocal))));
  // All console lines in the order written, standard output and standard error together.
  const auto lines = console_.lines();

  ASSERT_TRUE(health && printed && refused);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(printed->status, 400);
  EXPECT_EQ(refused->status, 403);
  // A body that never came whole is handled as a failed read, its lines together.
  EXPECT_THAT(
      lines,
      ElementsAre("Received request: GET /health", "Received request: POST /print",
                  "Local bridge request failed: file_data is not a valid PDF payload", "Received request: GET /health",
                  "Rejected local bridge request from origin: https://evil.example", "Received request: POST /open?x",
                  ::testing::StartsWith("Local bridge request failed: Failed to read request body: "),
                  "Received request: OPTIONS /after"));
}

// The bridge's own bounds, which leave room for bodies of many MiB.
class BridgeCrowdTest : public BridgeTest {
 protected:
  // Fields not named here take HttpServerLimits's own defaults, which are the bridge's bounds.
  void SetUp() override {
    // Long enough that a loaded machine never cuts a client the test holds on purpose.
    limits_ = {.head_timeout = 30s, .stall_timeout = 30s, .idle_timeout = 30s};
    BridgeTest::SetUp();
  }
};

TEST_F(BridgeCrowdTest, StalledBodiesAndASlowReaderHoldUpNoOtherClient) {
  // A name the file system refuses: the failed print echoes it, an answer of 64 MiB.
  const std::string name(64 << 20, 'n');
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket slow(io);
  slow.connect({boost::asio::ip::address_v4::loopback(), port()});
  // A small receive buffer keeps the server's 64 MiB answer to this client from going out all at
  // once.
  slow.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  boost::asio::write(slow, boost::asio::buffer(request("POST", "/print", origin(kLocal), print_body(name + ".pdf"))));
  char piece[4096];
  // The answer's first 12 bytes are its version and status.
  const std::size_t first = boost::asio::read(slow, boost::asio::buffer(piece, 12));
  EXPECT_EQ(std::string_view(piece, first), "HTTP/1.1 400");
  std::atomic<bool> done = false;
  std::size_t taken = first;
  // Takes at most 4096 bytes per millisecond, so the answer is read slowly for the whole test.
  std::thread reader([&] {
    while (!done) {
      taken += slow.read_some(boost::asio::buffer(piece));
      std::this_thread::sleep_for(1ms);
    }
  });

  std::vector<std::unique_ptr<RawClient>> stalled;
  // Twelve clients whose heads each declare 100 bytes but whose bodies stop after a few; with the
  // 30 s timeouts none is cut during the test.
  for (int i = 0; i < 12; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port()));
    stalled.back()->send(request("POST", "/print", origin(kLocal) + "Content-Length: 100\r\n") + R"({"file_name":)");
  }
  std::this_thread::sleep_for(100ms);  // all of them are taken in and wait for their bodies

  // The quickest of three, so that a busy machine's pause is not taken for a client's hold.
  std::optional<RawResponse> answer;
  // Starts at the largest duration, so the first round's time always replaces it.
  auto elapsed = std::chrono::steady_clock::duration::max();
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    answer = exchange(port(), request("GET", "/health", origin(kLocal)));
    elapsed = std::min(elapsed, std::chrono::steady_clock::now() - start);
    // A failed exchange stops the rounds; the assertion below reports it.
    if (!answer) break;
  }
  // The reader's loop ends after its next read; join makes the value of `taken` safe to read
  // below.
  done = true;
  reader.join();

  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_LT(elapsed, 100ms);
  // If the slow reader had the whole answer before the health rounds, the server was not yet held
  // up writing to it during them.
  EXPECT_LT(taken, name.size()) << "the slow reader was done before the health check";
}

// The peak resident size since the last reset, in bytes.
std::uint64_t peak_resident() {
  // Linux gives VmHWM in kB: "VmHWM:    2048 kB" parses, past the leading blanks and up to " kB",
  // to 2048, which is 2097152 bytes.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}
// On Linux, writing 5 to clear_refs resets the peak resident size to the present one.
void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A body sent as it is made, so that the client holds none of it: `head`, `count` times
// `element` (each but the last followed by `between`), `end`.
struct ShapedBody {
  // Sent first, once; then `count` elements with `between` after each but the last, then `end`.
  std::string head;
  std::string element;
  std::string between;
  std::size_t count;
  std::string end;

  std::uint64_t size() const {
    // For the recipient test: the head, 10,000,000 three-byte elements, 9,999,999 commas and the
    // two-byte end, about 40 MB.
    return head.size() + count * element.size() + (count - 1) * between.size() + end.size();
  }
  void send_to(boost::asio::ip::tcp::socket& client) const {
    // Pieces are sent once they reach 1 MiB and are emptied by std::exchange, so the client never
    // holds more than about that much of the body.
    std::string piece = head;
    for (std::size_t i = 0; i < count; ++i) {
      piece.append(element).append(i + 1 < count ? between : "");
      if (piece.size() >= (1 << 20)) boost::asio::write(client, boost::asio::buffer(std::exchange(piece, {})));
    }
    // The last piece, under 1 MiB, goes out with the end.
    boost::asio::write(client, boost::asio::buffer(piece + end));
  }
};

TEST_F(BridgeCrowdTest, TenMillionRecipientsCostNoMoreThanTheirShareOfTheBody) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine keeps what is freed";
#elif !defined(__linux__)
  GTEST_SKIP() << "the peak resident size is read from /proc/self/status, which only Linux has";
#endif
  // Ten million recipients, each the string "a", in the draft's "to" list.
  const ShapedBody body{R"({"subject":"s","body":"b","file_name":"a.txt","pdf_base64":"QUJD","to":[)", R"("a")", ",",
                        10'000'000, "]}"};
  // Reset before the reading, so the growth counts only this exchange; the server runs in this
  // process, so its memory counts too.
  reset_peak_resident();
  const auto before = peak_resident();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.connect({boost::asio::ip::address_v4::loopback(), port()});
  // Only the head goes out here, with the declared length of the whole body.
  boost::asio::write(
      client, boost::asio::buffer(request("POST", "/open",
                                          origin(kLocal) + "Content-Length: " + std::to_string(body.size()) + "\r\n")));
  body.send_to(client);
  boost::asio::streambuf answer;
  // Only up to the status line's end is read.
  boost::asio::read_until(client, answer, "\r\n");
  const auto growth = peak_resident() - before;

  EXPECT_TRUE(std::string_view(static_cast<const char*>(answer.data().data()), answer.size())
                  .starts_with("HTTP/1.1 200 OK\r\n"));
  // The server may hold the body and a fifth more at its peak, so no step keeps a second full copy
  // of the list.
  EXPECT_LE(growth, body.size() * 6 / 5) << "the body is " << body.size() << " bytes";
  // Recipients are written unquoted and joined with ", " on the draft's To line.
  EXPECT_THAT(desktop_.last_opened(), HasSubstr("\r\nTo: a, a, a, "));
}

// Of each line its length and its two ends, which is what a test of a line of many MiB can keep.
class LineEnds final : public Console {
 public:
  // At most this many bytes are kept at each end of a line.
  static constexpr std::size_t kEnd = 4096;
  struct Line {
    std::size_t size = 0;
    std::string head, tail;
  };

  // Both streams go into one list in the order written, so a test sees the order of lines but not
  // which stream each went to.
  void out(std::string_view line) override { err_joined({line}); }
  void err(std::string_view line) override { err_joined({line}); }
  // The pieces make one line and go through keep one by one, so no whole line is ever joined in
  // memory.
  void err_joined(std::initializer_list<std::string_view> pieces) override {
    std::lock_guard lock(mutex_);
    Line& line = lines_.emplace_back();
    for (const auto piece : pieces) keep(line, piece);
  }

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // Every byte is counted in the size. The head is filled only until it holds kEnd bytes; the tail
  // takes the last kEnd bytes of each piece and is cut back to its last kEnd. With a head of 4000
  // bytes, a piece of 10000 adds 96 to the head and leaves the tail its last 4096 bytes.
  static void keep(Line& line, std::string_view piece) {
    line.size += piece.size();
    line.head.append(piece.substr(0, kEnd - std::min(kEnd, line.head.size())));
    line.tail.append(piece.substr(piece.size() - std::min(piece.size(), kEnd)));
    if (line.tail.size() > kEnd) line.tail.erase(0, line.tail.size() - kEnd);
  }

 private:
  // Lines arrive from the serving thread while the test reads them on its own.
  mutable std::mutex mutex_;
  std::vector<Line> lines_;  // guarded by mutex_
};

TEST_F(BridgeCrowdTest, AHundredMebibyteFileNameCostsNoMoreThanItsShareOfTheBody) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's quarantine keeps what is freed";
#elif !defined(__linux__)
  GTEST_SKIP() << "the peak resident size is read from /proc/self/status, which only Linux has";
#endif
  // A name the file system refuses, which the answer and the failure line echo whole.
  const std::size_t name_size = (100 << 20) + 4;
  // 102,400 elements of 1024 bytes make the name's 100 MiB; the end adds ".pdf", which is the 4 in
  // name_size, and the payload.
  const ShapedBody body{R"({"file_name":")", std::string(1024, 'n'), "", 100 << 10,
                        R"(.pdf","pdf_base64":")" + kPdf + R"("})"};
  // A console of its own and a server of its own, so the fixture's recording console never stores
  // the line of 100 MiB.
  LineEnds console;
  const auto app = testing::app_on(testing::borrow(desktop_), testing::borrow(console));
  auto server = HttpServer::create("127.0.0.1:0", limits_);
  ASSERT_TRUE(server) << server.error();
  std::thread serving([&] { serve_bridge(app, **server); });

  // Reset after the server was made, so the growth counts only the exchange.
  reset_peak_resident();
  const auto before = peak_resident();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket client(io);
  client.connect({boost::asio::ip::address_v4::loopback(), (*server)->port()});
  boost::asio::write(
      client, boost::asio::buffer(request("POST", "/print",
                                          origin(kLocal) + "Content-Length: " + std::to_string(body.size()) + "\r\n")));
  body.send_to(client);
  boost::asio::streambuf received;
  // read_until returns the length through the blank line, but the buffer may already hold bytes of
  // the body, which the loop below takes first.
  const std::size_t head_size = boost::asio::read_until(client, received, "\r\n\r\n");
  const std::string head(static_cast<const char*>(received.data().data()), head_size);
  received.consume(head_size);
  const auto length_at = head.find("\r\nContent-Length: ");
  ASSERT_NE(length_at, std::string::npos) << head;
  // 18 is the length of "\r\nContent-Length: "; stoull stops at the "\r" after the digits.
  const std::size_t length = std::stoull(head.substr(length_at + 18));
  LineEnds::Line answer;
  // The body is read in whatever pieces come and only its ends are kept, until Content-Length
  // bytes have been counted.
  for (;;) {
    LineEnds::keep(answer, {static_cast<const char*>(received.data().data()), received.size()});
    received.consume(received.size());
    if (answer.size >= length) break;
    boost::asio::read(client, received, boost::asio::transfer_at_least(1));
  }
  // Measured before stop(), while the server still exists.
  const auto growth = peak_resident() - before;
  (*server)->stop();
  serving.join();

  const std::string failed = "Local bridge request failed: ";
  // The answer is the path the job would have had, the name and the system's error for a name too
  // long.
  const std::string opening = "Failed to write PDF to '" + path_text(testing::print_job_dir(tmp_, 0)) + "/";
  const std::string closing = ".pdf': " + testing::system_errors().name_too_long;
  const std::string text_head = opening + std::string(LineEnds::kEnd - opening.size(), 'n');
  const std::string text_tail = std::string(LineEnds::kEnd - closing.size(), 'n') + closing;
  // The name less its last four bytes, since ".pdf" is counted as part of closing.
  const std::size_t text_size = opening.size() + name_size - 4 + closing.size();
  EXPECT_THAT(head, ::testing::StartsWith("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_EQ(length, text_size);
  EXPECT_EQ(answer.size, text_size);
  EXPECT_EQ(answer.head, text_head);
  EXPECT_EQ(answer.tail, text_tail);
  const auto lines = console.lines();
  // Exactly two lines: the received line and the failure line with the whole text.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].head, "Received request: POST /print");
  EXPECT_EQ(lines[1].size, failed.size() + text_size);
  EXPECT_EQ(lines[1].head, (failed + text_head).substr(0, LineEnds::kEnd));
  EXPECT_EQ(lines[1].tail, text_tail);
  // The same bound as the recipient test: neither the answer nor the failure line may copy the
  // name whole.
  EXPECT_LE(growth, body.size() * 6 / 5) << "the body is " << body.size() << " bytes";
}

TEST_F(BridgeTest, WrkRunOnHealthEndsWithoutSocketErrors) {
#if defined(_WIN32)
  GTEST_SKIP() << "wrk is a Linux program of the build machine, not one a Windows process can start";
#endif
  // Two threads and 16 connections for two seconds, all with an allowed origin; wrk's error output
  // is read with its report.
  const std::string command =
      "wrk -t2 -c16 -d2s -H 'Origin: http://localhost:4321' http://127.0.0.1:" + std::to_string(port()) +
      "/health 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string report;
  char chunk[4096];
  while (const std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) report.append(chunk, n);
  // pclose gives wrk's exit status, so a missing wrk fails here with its report.
  const int status = ::pclose(pipe);
  ASSERT_EQ(status, 0) << "is wrk installed (scripts/install-deps)?\n" << report;
  // "requests in" shows that wrk ran and wrote its summary.
  EXPECT_THAT(report, ::testing::HasSubstr("requests in")) << report;
  // The report may carry neither a "Socket errors" nor a "Non-2xx" line.
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("Socket errors"))) << report;
  EXPECT_THAT(report, ::testing::Not(::testing::HasSubstr("Non-2xx"))) << report;
}

TEST(LocalBridge, ReturnsWithOneLineWhenThePortIsTaken) {
  // The bridge's own address is taken first; whether this process or another holds it, the bind
  // below fails.
  auto holder = HttpServer::create(LOCAL_BRIDGE_ADDR);  // if another process holds it, so much the better
  testing::RecordingConsole console;
  // Must return, not block or end the process, and write nothing to standard output.
  start_local_bridge(testing::system_app(console));
  EXPECT_THAT(console.out_lines(), IsEmpty());
  // One line with the port, the system's message for an address in use and a hint of another
  // running process.
  EXPECT_THAT(console.err_lines(), ElementsAre("Could not start the local bridge on port 19842: " +
                                               boost::system::error_code(boost::asio::error::address_in_use).message() +
                                               ". Another Ambrelin process may already be running."));
}

}  // namespace
}  // namespace ambrelin
