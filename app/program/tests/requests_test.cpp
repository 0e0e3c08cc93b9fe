/*
 * Tests the parsing of print and email request bodies and the handlers that act on them.
 * parse_print_request and parse_email_request turn a whole JSON text into a request or an error
 * text. RequestBody does the same from pieces fed one after another, and must give the same result
 * for every split. A base64 decoding fault is held on the request's DecodedDocument rather than
 * failing the parse, so key errors come first. EmailPayload checks keys, writes the attachment and
 * opens a draft, which Python's email package then reads back.
 */
#include "program/requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <type_traits>

#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

class PrintPayload : public testing::TempDirTest {
 protected:
  // Parse errors and handler errors both end as a failed Outcome, so the cases compare only the
  // error text.
  Outcome print(std::string_view body) {
    auto request = parse_print_request(desktop_, body);
    return request ? handle_print_payload(app_, *request) : fail(std::move(request.error()));
  }
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(PrintPayload, BodyKeysAreTestedBeforePrinting) {
  struct Case {
    std::string_view body, error;
  };
  // An empty name counts as missing, while whitespace passes the type check but is refused as not
  // a plain file name. Bodies that are not objects report file_name, the first key checked.
  const Case cases[] = {
      {R"({"file_name":"","pdf_base64":"JVBERi0="})", "missing or invalid 'file_name'"},
      {R"({"pdf_base64":"JVBERi0="})", "missing or invalid 'file_name'"},
      {R"({"file_name":"a.pdf","pdf_base64":5})", "missing or invalid 'pdf_base64'"},
      {R"({"file_name":"a.pdf","pdf_base64":""})", "missing or invalid 'pdf_base64'"},
      {R"(["a.pdf","JVBERi0="])", "missing or invalid 'file_name'"},
      {R"("a.pdf")", "missing or invalid 'file_name'"},
      {R"({"file_name":"   ","pdf_base64":"JVBERi0="})", "file_name must be a plain file name without a path"},
  };
  for (const auto& c : cases) EXPECT_EQ(print(c.body).error(), c.error) << c.body;
  // Unknown keys are ignored.
  EXPECT_TRUE(print(R"({"file_name":"a.pdf","pdf_base64":"JVBERi0=","x":1})"));
}

// The body as the bridge gets it, in pieces of every size from 1 to 7 bytes: each split gives
// what the whole body gives. A decoding fault waits for its turn; the last duplicate counts.
class RequestBodyTest : public testing::TempDirTest {
 protected:
  // What a parsed body gave, in one text: the error, or the request's name, document and recipients.
  std::string document(DecodedDocument& pdf) {
    // A decoding fault held by the document is shown, and nothing is written.
    if (const auto* error = pdf.error()) return "pending: " + *error;
    const auto path = tmp_ / "document";
    // commit writes the decoded bytes as tmp_/document, which is read back so the summary holds
    // the exact bytes.
    if (auto committed = pdf.commit(tmp_, "document"); !committed) return "unwritten: " + committed.error().message();
    return "bytes: " + testing::read_all(path);
  }
  std::string summary(std::expected<PrintRequest, std::string> r) {
    if (!r) return "error: " + r.error();
    return r->file_name + " | " + document(r->pdf);
  }
  std::string summary(std::expected<EmailRequest, std::string> r) {
    if (!r) return "error: " + r.error();
    // The recipient form is part of the summary: joined gives "to:", otherwise "to, to split:", as
    // the case where a string replaces an array shows.
    return r->subject + " | " + r->body + " | " + r->file_name + " | " + document(r->pdf) +
           (r->to.joined ? " | to: " : " | to, to split: ") + r->to.text;
  }

  template <class Request>
  std::string in_pieces(std::string_view text, std::size_t piece) {
    RequestBody body(desktop_);
    for (std::size_t at = 0; at < text.size(); at += piece) body.feed(text.substr(at, piece));
    if (auto parsed = body.finish(); !parsed) return "error: " + parsed.error();
    if constexpr (std::is_same_v<Request, PrintRequest>)
      return summary(std::move(body).print_request());
    else
      return summary(std::move(body).email_request());
  }

  testing::RecordingDesktop desktop_;
};

TEST_F(RequestBodyTest, InPiecesGivesWhatTheWholeBodyGives) {
  struct Case {
    std::string_view body, summary;
  };
  const Case prints[] = {
      {R"({"file_name":"a.pdf","pdf_base64":"data:application\/pdf;base64,JVBERi0xLjcg\/\/4\/"})",
       "a.pdf | bytes: %PDF-1.7 \xff\xfe?"},
      {R"({"file\u005fname":"a.pdf","x":{"file_name":"b.pdf","pdf_base64":5},"pdf_base64":"JVBERi0="})",
       "a.pdf | bytes: %PDF-"},
      {R"({"file_name":"a.pdf","pdf_base64":"QU*D","pdf_base64":"JVBERi0="})", "a.pdf | bytes: %PDF-"},
      {R"({"pdf_base64":"JVBERi0=","file_name":"a.pdf","pdf_base64":"x,JVB*Ri0="})",
       "a.pdf | pending: Decoding failed: Invalid symbol 42, offset 3."},
      {R"({"file_name":"a.pdf","pdf_base64":"JVBERi0=","pdf_base64":7})", "error: missing or invalid 'pdf_base64'"},
      {R"({"file_name":"a.pdf","pdf_base64":"JVBERi0=","file_name":""})", "error: missing or invalid 'file_name'"},
      {R"({"file_name":"a.pdf","pdf_base64":"QUJDQUJD\n"})",
       "a.pdf | pending: Decoding failed: Invalid symbol 10, offset 8."},
      {R"({"file_name":"a.pdf","pdf_base64":"QU*D","x":tru})", "error: Invalid JSON body: syntax error"},
      {R"({"file_name":"a.pdf","pdf_base64":"QU*D"} {)", "error: Invalid JSON body: extra data"},
      {R"({"file_name":"a.pdf","pdf_base64":"QU*D)", "error: Invalid JSON body: incomplete JSON"},
      {R"(["a.pdf","JVBERi0="])", "error: missing or invalid 'file_name'"},
  };
  for (const auto& c : prints) {
    boost::system::error_code ec;
    (void)boost::json::parse(c.body, ec);  // the whole-value parser is the reference of the JSON errors
    if (ec) {
      // Each JSON error expected here must read exactly as Boost.JSON's whole-text parser words
      // it.
      EXPECT_EQ(c.summary, "error: Invalid JSON body: " + ec.message()) << c.body;
    }
    ASSERT_EQ(summary(parse_print_request(desktop_, c.body)), c.summary) << c.body;
    // Size 1 cuts between every pair of bytes; sizes 2 to 7 cut tokens, escapes and keys at other
    // mixes of positions.
    for (std::size_t piece = 1; piece <= 7; ++piece)
      ASSERT_EQ(in_pieces<PrintRequest>(c.body, piece), c.summary) << c.body << " / " << piece;
  }
  // In an array, entries that are not strings are skipped, strings are trimmed, blank ones are
  // dropped and the rest are joined with ", ", keeping commas inside an entry. A later string to
  // replaces an array, and a later object fails.
  const Case emails[] = {
      {R"({"subject":"S\"","body":"B","file_name":"n.txt","pdf_base64":"QUJD","to":[" a@x ",5,["b@y"],{"to":"d@w"},"c@z"]})",
       "S\" | B | n.txt | bytes: ABC | to: a@x, c@z"},
      {R"({"subject":"S","body":"B","file_name":"n.txt","pdf_base64":"QUJD","to":[" ","\t","a,b",""," c "]})",
       "S | B | n.txt | bytes: ABC | to: a,b, c"},
      {R"({"subject":"S","body":"B","file_name":"n.txt","pdf_base64":"QUJD","to":["a@x"],"to":"e@v, f@u"})",
       "S | B | n.txt | bytes: ABC | to, to split: e@v, f@u"},
      {R"({"subject":"S","body":"B","file_name":"n.txt","pdf_base64":"QUJD","to":"a@x","to":{}})",
       "error: missing or invalid 'to'"},
  };
  for (const auto& c : emails) {
    ASSERT_EQ(summary(parse_email_request(desktop_, c.body)), c.summary) << c.body;
    for (std::size_t piece = 1; piece <= 7; ++piece)
      ASSERT_EQ(in_pieces<EmailRequest>(c.body, piece), c.summary) << c.body << " / " << piece;
  }
}

TEST_F(RequestBodyTest, AnErrorTextDoesNotDependOnWhereTheBodyWasCut) {
  // Invalid surrogate pairs: a low surrogate first, and a high surrogate followed by a plain
  // character.
  for (const std::string_view text : {R"({"a":"\udc00\ud800"})", R"({"a":"\ud800\u0041"})"}) {
    boost::system::error_code ec;
    (void)boost::json::parse(text, ec);
    ASSERT_TRUE(ec) << text;
    const std::string whole = "Invalid JSON body: " + ec.message();
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      RequestBody body(desktop_);
      body.feed(text.substr(0, cut));
      body.feed(text.substr(cut));
      EXPECT_EQ(body.finish().error(), whole) << text << " cut after " << cut;
    }
    // One byte at a time is the finest split.
    RequestBody bytes(desktop_);
    for (const char c : text) bytes.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytes.finish().error(), whole) << text << " a byte at a time";
  }
}

// A body's road from its text to the action: parsed, checked key by key, then drafted.
class EmailPayload : public testing::TempDirTest {
 protected:
  Outcome handle(std::string_view body) {
    auto request = parse_email_request(desktop_, body);
    return request ? handle_email_payload(app_, *request) : fail(std::move(request.error()));
  }
  std::string draft() const { return desktop_.last_opened(); }
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(EmailPayload, KeysAreTestedInOrder) {
  struct Case {
    std::string_view body, error;
  };
  // Keys are checked as subject, body, file_name, pdf_base64, to, and the first failing one is
  // reported. An empty to string is accepted, and the decoding fault of the unpadded "QQ" shows
  // only after every key has passed.
  const Case cases[] = {
      {R"({"subject":5,"body":1,"file_name":"","pdf_base64":"","to":null})", "missing or invalid 'subject'"},
      {R"([1,2])", "missing or invalid 'subject'"},
      {R"({"subject":"","file_name":"a"})", "missing or invalid 'body'"},
      {R"({"subject":"","body":"","file_name":"","pdf_base64":"QQ=="})", "missing or invalid 'file_name'"},
      {R"({"subject":"","body":"","file_name":"   ","pdf_base64":"QQ=="})",
       "file_name must be a plain file name without a path"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":""})", "missing or invalid 'pdf_base64'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ=="})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":null})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":{}})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ","to":""})", "Decoding failed: Invalid padding"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle(c.body).error(), c.error) << c.body;
  // No failed case opened a draft.
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(EmailPayload, AttachesTheDecodedDocumentUnderItsName) {
  // The name is trimmed, the data URL's media type becomes the attachment's Content-Type, and a to
  // text of only commas and spaces gives an empty To header.
  EXPECT_EQ(
      handle(
          R"({"subject":"S","body":"B","file_name":" notes.csv ","pdf_base64":"data:text/csv;base64,YSxiCg==","to":" , ,"})"),
      Outcome("Opened draft email with attachment: notes.csv"));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "notes.csv"), "a,b\n");
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: \r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: text/csv; name=\"notes.csv\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nYSxiCg==\r\n"));
  // Array recipients skip non-strings and are trimmed, and the comma inside "x,y" is kept.
  ASSERT_TRUE(
      handle(R"({"subject":"S","body":"B","file_name":"n.bin","pdf_base64":"QQ==","to":[1,null," ann ","x,y"]})"));
  EXPECT_THAT(draft(), HasSubstr("\r\nTo: ann, x,y\r\n"));
}

TEST_F(EmailPayload, FailsWhenTheAttachmentCannotBeWritten) {
  // A non-empty directory already at the attachment's path makes writing the file fail.
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin" / "a.txt" / "x");
  EXPECT_THAT(handle(R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":""})").error(),
              ::testing::StartsWith("Failed to write email attachment: "));
}

// An independent MIME reader must get back exactly what was given.
TEST_F(EmailPayload, AMimeReaderGetsBackHeadersBodyAndAttachment) {
#if defined(_WIN32)
  GTEST_SKIP() << "the MIME reader is the build machine's Python, not a program a Windows process can start";
#endif
  std::string bytes;
  // Since 7 and 256 share no factor, i * 7 % 256 runs through every byte value, and 3000 bytes
  // span many encoded lines.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const auto file = write("data.bin", bytes);
  // The body mixes CRLF, a lone LF, a lone CR, a space before a line end, non-ASCII UTF-8 and a
  // 100-character run. The literals are split after the \x escapes because an escape would
  // otherwise take the following hex digit e.
  const std::string body =
      "a=b\r\nends in blank \nGr\xC3\xBC\xC3\x9F"
      "e\r" +
      std::string(100, 'z') + "\r\nlast";
  ASSERT_TRUE(open_outlook_with_attachment(app_, file.string(), {"ann@x.org", "bob@x.org"}, body,
                                           "Gr\xC3\xBC\xC3\x9F"
                                           "e"));
  // The draft is copied to a fixed name the script reads.
  std::filesystem::copy_file(desktop_.opened().at(0), tmp_ / "outlook_draft.eml");
  std::ofstream(tmp_ / "body.expected", std::ios::binary) << body;
  // The script checks the headers, the UTF-8 subject, the multipart layout, the body with every
  // line ending made CRLF (one extra trailing CRLF allowed), and the attachment's name, type and
  // bytes. It prints ok only when every assert passes.
  const std::string script = R"(
import email, email.policy, sys, pathlib
tmp = pathlib.Path(sys.argv[1])
msg = email.message_from_bytes((tmp / "outlook_draft.eml").read_bytes(), policy=email.policy.default)
def raw(header): return str(header).encode("utf-8", "surrogateescape").decode("utf-8")
assert msg["X-Unsent"] == "1", msg["X-Unsent"]
assert msg["To"] == "ann@x.org, bob@x.org", msg["To"]
assert raw(msg["Subject"]) == "Grüße", msg["Subject"]
assert msg.get_content_type() == "multipart/mixed"
text, attachment = msg.get_payload()
assert text.get_content_type() == "text/plain"
want = (tmp / "body.expected").read_bytes().replace(b"\r\n", b"\n").replace(b"\r", b"\n").replace(b"\n", b"\r\n")
got = text.get_payload(decode=True)
assert got == want + b"\r\n" or got == want, (got, want)
assert attachment.get_filename() == "data.bin"
assert attachment.get_content_type() == "application/octet-stream"
assert attachment.get_payload(decode=True) == (tmp / "data.bin").read_bytes()
print("ok")
)";
  std::ofstream(tmp_ / "check.py") << script;
  // stderr joins stdout, so a failed assertion's traceback appears in the failure message.
  const std::string command = "python3 " + (tmp_ / "check.py").string() + " " + tmp_.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // pclose gives the script's exit status, which is nonzero after a failed assert.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "ok\n");
}

}  // namespace
}  // namespace ambrelin
