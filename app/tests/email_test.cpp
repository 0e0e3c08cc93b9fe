#include "email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "platform/windows_command_line.h"
#include "support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(QuotedPrintable, EncodesAsMailReadersExpect) {
  struct Case { std::string body, encoded; };
  const Case cases[] = {
      {"", ""},
      {"a=b", "a=3Db"},
      {"ends in a space ", "ends in a space=20"},
      {"tab\t", "tab=09"},
      {"two  \nlines", "two =20\r\nlines"},
      {"cr\rlf\ncrlf\r\nend", "cr\r\nlf\r\ncrlf\r\nend"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr=C3=BC=C3=9Fe"},
      {"\x7F~!<>", "=7F~!<>"},
      {std::string(76, 'a'), std::string(76, 'a')},
      {std::string(77, 'a'), std::string(75, 'a') + "=\r\naa"},
      // An "=" group is never split by a soft break.
      {std::string(74, 'a') + "=", std::string(74, 'a') + "=\r\n=3D"},
      {std::string(73, 'a') + "=", std::string(73, 'a') + "=3D"},
      {std::string(73, 'a') + "=b", std::string(73, 'a') + "=\r\n=3Db"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_printable(c.body), c.encoded) << c.body;
}

TEST(AttachmentName, IsTheLastComponentOfEitherSeparator) {
  struct Case { std::string_view path, name; };
  const Case cases[] = {
      {"/tmp/vsk-ambrelin/report.pdf", "report.pdf"},
      {"C:\\Users\\ann\\report.pdf", "report.pdf"},
      {"\\\\?\\C:\\Users\\ann\\x.csv", "x.csv"},
      {"mixed/sep\\arated.txt", "arated.txt"},
      {"dir/name/", "name"},
      {"dir/name/.", "name"},
      {"plain", "plain"},
      {"C:a.pdf", "a.pdf"},
      {"dir/..", "attachment"},
      {"C:", "attachment"},
      {"C:\\", "attachment"},
      {"/", "attachment"},
      {"", "attachment"},
  };
  for (const auto& c : cases) EXPECT_EQ(attachment_name(c.path), c.name) << c.path;
}

TEST(ContentType, FollowsTheExtensionInAnyCase) {
  struct Case { std::string_view name, type; };
  const Case cases[] = {
      {"report.PDF", "application/pdf"},
      {"a.png", "image/png"},
      {"a.JPEG", "image/jpeg"},
      {"a.jpg", "image/jpeg"},
      {"a.txt", "text/plain"},
      {"a.csv", "text/csv"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.XLSX", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"a.pdf.zip", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {".pdf", "application/octet-stream"},
      {"a.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.name), c.type) << c.name;
}

TEST(CmdStartCommandLine, QuotesEveryPathThatCmdTakesLiterally) {
  struct Case { std::string_view path; std::optional<std::string_view> line; };
  const Case cases[] = {
      {"C:\\Users\\ann\\Temp\\outlook_draft.eml", "cmd /C start \"\" \"C:\\Users\\ann\\Temp\\outlook_draft.eml\""},
      {"C:\\Users\\Tom&whoami&rem\\d.eml", "cmd /C start \"\" \"C:\\Users\\Tom&whoami&rem\\d.eml\""},
      {"C:\\a^b (x)\\\u00dc\u0436.eml", "cmd /C start \"\" \"C:\\a^b (x)\\\u00dc\u0436.eml\""},
      // Expanded by cmd inside quotes (always, or with delayed expansion): left to the shell.
      {"C:\\A%OS%B\\d.eml", std::nullopt},
      {"C:\\bang!x!\\d.eml", std::nullopt},
      {"C:\\a\"b.eml", std::nullopt},
      {"C:\\a\r\nb.eml", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto line = platform::cmd_start_command_line(c.path);
    EXPECT_EQ(line, c.line ? std::optional<std::string>(*c.line) : std::nullopt) << c.path;
  }
}

TEST(EmlDraft, MatchesTheGoldenDraftByteForByte) {
  const EmlDraft draft{"ann@example.org, bob@example.org", "Invoice 42", "Hello Ann,\nthe invoice is attached.\n",
                       "invoice.pdf", "application/pdf", "%PDF-1.4\n"};
  EXPECT_EQ(draft.text(), testing::read_all(AMBRELIN_TEST_DATA "/golden_draft.eml"));
}

TEST(EmlDraft, HeaderValuesCannotStartNewHeadersOrParts) {
  const EmlDraft draft{"ann@x.org\r\nBcc: eve@x.org", "Hi\r\nX-Evil: 1\n", "", "a\"b\\c\r\n.pdf", "application/pdf", ""};
  const std::string text = draft.text();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann@x.org  Bcc: eve@x.org\r\nSubject: Hi  X-Evil: 1 \r\nMIME-Version: 1.0\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Type: application/pdf; name=\"a\\\"b\\\\c  .pdf\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Disposition: attachment; filename=\"a\\\"b\\\\c  .pdf\"\r\n"));
}

class Drafts : public testing::TempDirTest {
 protected:
  std::filesystem::path write(std::string_view name, std::string_view content) {
    const auto path = tmp_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string draft() const { return testing::read_all(tmp_ / "outlook_draft.eml"); }
  testing::RecordingDesktop desktop_;
};

TEST_F(Drafts, WritesTheDraftAndOpensIt) {
  const auto file = write("report.PDF", "%PDF-1.7 bytes");
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {"ann", "bob"}, "body", "subject"),
            Outcome("Opened draft email with attachment: report.PDF"));
  EXPECT_THAT(desktop_.opened(), ElementsAre(tmp_ / "outlook_draft.eml"));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann, bob\r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/pdf; name=\"report.PDF\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nJVBERi0xLjcgYnl0ZXM=\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, AnEmptyFileAndNoRecipientsGiveEmptyLines) {
  const auto file = write("empty", "");
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {}, "", ""));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("X-Unsent: 1\r\nTo: \r\nSubject: \r\n"));
  EXPECT_THAT(text, HasSubstr("application/octet-stream; name=\"empty\"\r\n"));
  EXPECT_THAT(text, HasSubstr("filename=\"empty\"\r\n\r\n\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, AFileThatCannotBeReadWritesNoDraft) {
  for (const auto& path : {tmp_ / "missing.pdf", tmp_}) {
    EXPECT_THAT(open_outlook_with_attachment(path.string(), {}, "", "").error(),
                ::testing::StartsWith("Failed to read file: ")) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "outlook_draft.eml"));
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(Drafts, FailuresOfTheDraftFileAndTheMailProgram) {
  const auto file = write("a.txt", "x");
  desktop_.open_error = std::error_code(2, std::system_category());
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  desktop_.open_error = {};
  // A folder in the draft's place cannot be replaced by a file.
  std::filesystem::remove(tmp_ / "outlook_draft.eml");
  std::filesystem::create_directories(tmp_ / "outlook_draft.eml" / "x");
  EXPECT_THAT(open_outlook_with_attachment(file.string(), {}, "", "").error(),
              ::testing::StartsWith("Failed to create temp EML file: "));
}

TEST_F(Drafts, TwoDraftsAtOnceAreBothWhole) {
  const std::string big(1 << 20, 'x');
  const auto a = write("a.txt", big);
  const auto b = write("b.txt", big + big);
  std::thread other([&] { EXPECT_TRUE(open_outlook_with_attachment(a.string(), {}, "", "")); });
  EXPECT_TRUE(open_outlook_with_attachment(b.string(), {}, "", ""));
  other.join();
  const auto text = draft();
  EXPECT_THAT(text.size(), ::testing::AnyOf(EmlDraft{"", "", "", "a.txt", "text/plain", big}.text().size(),
                                            EmlDraft{"", "", "", "b.txt", "text/plain", big + big}.text().size()));
  EXPECT_TRUE(text.ends_with("--\r\n"));
  for (const auto& entry : std::filesystem::directory_iterator(tmp_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".outlook_draft")) << entry.path();
}

class EmailPayload : public Drafts {
 protected:
  Outcome handle(std::string_view body) { return handle_email_payload(app_, boost::json::parse(body)); }
  AppHandle app_;
};

TEST_F(EmailPayload, KeysAreTestedInOrder) {
  struct Case { std::string_view body, error; };
  const Case cases[] = {
      {R"({"subject":5,"body":1,"file_name":"","pdf_base64":"","to":null})", "missing or invalid 'subject'"},
      {R"([1,2])", "missing or invalid 'subject'"},
      {R"({"subject":"","file_name":"a"})", "missing or invalid 'body'"},
      {R"({"subject":"","body":"","file_name":"","pdf_base64":"QQ=="})", "missing or invalid 'file_name'"},
      {R"({"subject":"","body":"","file_name":"   ","pdf_base64":"QQ=="})", "file_name must be a plain file name without a path"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":""})", "missing or invalid 'pdf_base64'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ=="})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":null})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":{}})", "missing or invalid 'to'"},
      {R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ","to":""})", "Decoding failed: Invalid padding"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle(c.body).error(), c.error) << c.body;
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(EmailPayload, AttachesTheDecodedDocumentUnderItsName) {
  EXPECT_EQ(handle(R"({"subject":"S","body":"B","file_name":" notes.csv ","pdf_base64":"data:text/csv;base64,YSxiCg==","to":" , ,"})"),
            Outcome("Opened draft email with attachment: notes.csv"));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "notes.csv"), "a,b\n");
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: \r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: text/csv; name=\"notes.csv\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nYSxiCg==\r\n"));
  ASSERT_TRUE(handle(R"({"subject":"S","body":"B","file_name":"n.bin","pdf_base64":"QQ==","to":[1,null," ann ","x,y"]})"));
  EXPECT_THAT(draft(), HasSubstr("\r\nTo: ann, x,y\r\n"));
}

TEST_F(EmailPayload, FailsWhenTheAttachmentCannotBeWritten) {
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin" / "a.txt" / "x");
  EXPECT_THAT(handle(R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":""})").error(),
              ::testing::StartsWith("Failed to write email attachment: "));
}

// An independent MIME reader must get back exactly what was given.
TEST_F(EmailPayload, AMimeReaderGetsBackHeadersBodyAndAttachment) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const auto file = write("data.bin", bytes);
  const std::string body = "a=b\r\nends in blank \nGr\xC3\xBC\xC3\x9F" "e\r" + std::string(100, 'z') + "\r\nlast";
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {"ann@x.org", "bob@x.org"}, body, "Gr\xC3\xBC\xC3\x9F" "e"));
  std::ofstream(tmp_ / "body.expected", std::ios::binary) << body;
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
  const std::string command = "python3 " + (tmp_ / "check.py").string() + " " + tmp_.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "ok\n");
}

// The system's own desktop, with a stub xdg-open on PATH in place of the mail program.
TEST_F(Drafts, TheSystemOpensTheDraftWithXdgOpen) {
  platform::set_desktop(nullptr);
  std::filesystem::create_directories(tmp_ / "bin");
  testing::write_script(tmp_ / "bin" / "xdg-open", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"; mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto file = write("a.txt", "x");
  ASSERT_EQ(open_outlook_with_attachment(file.string(), {}, "", ""), Outcome("Opened draft email with attachment: a.txt"));
  for (int i = 0; i < 500 && !std::filesystem::exists(tmp_ / "bin" / "args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_all(tmp_ / "bin" / "args"), (tmp_ / "outlook_draft.eml").string() + "\n");
}

TEST_F(Drafts, AMissingXdgOpenIsAFailureToOpen) {
  platform::set_desktop(nullptr);
  const auto file = write("a.txt", "x");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ambrelin
