/*
 * Tests the email drafting path from its pieces up to the whole: quoted-printable body encoding,
 * attachment naming, content types, command-line quoting for starting the mail program, and the
 * EML text an EmlDraft produces. The Drafts fixture writes input files into a temporary folder and
 * records through RecordingDesktop each draft path the code asks to open, so tests can read back
 * what a mail program would get. EmailPayload adds an AppHandle and feeds JSON bodies to
 * handle_email_payload. The last tests switch to the system desktop with stub programs on PATH,
 * and one hands a draft to Python's email package to check it decodes back to the inputs.
 */
#include "email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "base64.h"
#include "platform/windows_command_line.h"
#include "support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(QuotedPrintable, EncodesAsMailReadersExpect) {
  struct Case { std::string body, encoded; };
  // Lines hold at most 76 characters, counting a soft-break "=": 77 letters give 75 letters plus
  // "=" (76), then "aa". A trailing "=" after 74 letters would need 74 + 3 = 77, so the break goes
  // before "=3D". After 73 letters, 73 + 3 = 76 fits when nothing follows, but with "b" after it
  // the line needs room for a soft break, so it breaks. Bare CR and LF each become CRLF, and only
  // the space or tab right before a line end is encoded.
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
  // Only the last extension counts and its case is ignored. A name that is all extension (".pdf")
  // or ends in a dot counts as having none, and an unknown or missing extension gives
  // application/octet-stream.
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

TEST(WindowsCommandLine, QuotesWhatTheChildMustGetBackWhole) {
  using platform::windows_command_line;
  // The program name is always quoted. An argument is quoted only when it is empty or holds a
  // space or tab, as the empty title given to start and the path with "Ann Lee" show.
  EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "C:\\Users\\ann\\AppData\\Local\\Temp\\outlook_draft.eml"}),
            "\"cmd\" /C start \"\" C:\\Users\\ann\\AppData\\Local\\Temp\\outlook_draft.eml");
  EXPECT_EQ(windows_command_line("cmd", {"/C", "start", "", "C:\\Users\\Ann Lee\\Temp\\outlook_draft.eml"}),
            "\"cmd\" /C start \"\" \"C:\\Users\\Ann Lee\\Temp\\outlook_draft.eml\"");
  // Backslashes are doubled only where a quote follows. The trailing backslash is doubled before
  // the closing quote, a lone quote gets one backslash, a backslash followed by a quote becomes
  // three backslashes and the quote, and x\\y passes unchanged because no quote follows.
  EXPECT_EQ(windows_command_line("p", {"tab\there", "trailing slash\\", "a\"b", "a\\\"b", "x\\\\y"}),
            "\"p\" \"tab\there\" \"trailing slash\\\\\" a\\\"b a\\\\\\\"b x\\\\y");
}

TEST(EmlDraft, MatchesTheGoldenDraftByteForByte) {
  const EmlDraft draft{"ann@example.org, bob@example.org", "Invoice 42", "Hello Ann,\nthe invoice is attached.\n",
                       "invoice.pdf", "application/pdf", "%PDF-1.4\n"};
  // The golden file fixes every byte, including header order, boundaries and line ends, so any
  // change to the EML layout must update it as well.
  EXPECT_EQ(draft.text(), testing::read_all(AMBRELIN_TEST_DATA "/golden_draft.eml"));
}

TEST(EmlDraft, HeaderValuesCannotStartNewHeadersOrParts) {
  // Recipients, subject and file name each carry CR and LF, yet each must stay on its own header
  // line.
  const EmlDraft draft{"ann@x.org\r\nBcc: eve@x.org", "Hi\r\nX-Evil: 1\n", "", "a\"b\\c\r\n.pdf", "application/pdf", ""};
  const std::string text = draft.text();
  // Each CR and each LF becomes one space, so "\r\n" leaves two spaces and the subject's lone
  // final "\n" leaves one.
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann@x.org  Bcc: eve@x.org\r\nSubject: Hi  X-Evil: 1 \r\nMIME-Version: 1.0\r\n"));
  // Inside the quoted file name, quote and backslash are escaped with a backslash, and the same
  // text appears in both the name and the filename parameter.
  EXPECT_THAT(text, HasSubstr("\r\nContent-Type: application/pdf; name=\"a\\\"b\\\\c  .pdf\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Disposition: attachment; filename=\"a\\\"b\\\\c  .pdf\"\r\n"));
}

// Fixture for tests that start from a file on disk: tmp_ comes from TempDirTest, and desktop_
// records the paths the code asks to open instead of opening them.
class Drafts : public testing::TempDirTest {
 protected:
  std::filesystem::path write(std::string_view name, std::string_view content) {
    const auto path = tmp_ / name;
    // Binary mode writes the bytes exactly as given, with no line-end translation.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The text of the draft the recording desktop last saw opened.
  std::string draft() const { return desktop_.last_opened(); }
  testing::RecordingDesktop desktop_;
};

// Plain base64 of raw bytes, used to build payloads the way a page would send them.
std::string base64(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

// The subject of a draft and the document it carries, decoded.
std::pair<std::string, std::string> subject_and_document(const std::string& draft) {
  // 11 is the length of "\r\nSubject: ", so subject points at the first character of the value.
  const auto subject = draft.find("\r\nSubject: ") + 11;
  // The attachment's data starts after the blank line that ends its headers (+4 skips "\r\n\r\n").
  // Only the text up to the next CRLF is decoded, so this helper expects the document on one
  // base64 line.
  const auto data = draft.find("\r\n\r\n", draft.find("Content-Disposition: attachment")) + 4;
  // A decode failure shows as "(bad base64)" in the comparison instead of stopping the test.
  return {draft.substr(subject, draft.find("\r\n", subject) - subject),
          base64_decode(std::string_view(draft).substr(data, draft.find("\r\n", data) - data)).value_or("(bad base64)")};
}

TEST_F(Drafts, WritesTheDraftAndOpensIt) {
  const auto file = write("report.PDF", "%PDF-1.7 bytes");
  // The outcome names the attachment as given, keeping its upper-case extension.
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {"ann", "bob"}, "body", "subject"),
            Outcome("Opened draft email with attachment: report.PDF"));
  // Exactly one path is opened, and it lies under the temporary folder.
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(tmp_)));
  const auto text = draft();
  // Recipients are joined with ", ". The attachment is base64 on one line, followed by a blank
  // line and the closing boundary.
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann, bob\r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/pdf; name=\"report.PDF\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nJVBERi0xLjcgYnl0ZXM=\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, EachDraftIsTheUsersAloneAndNoLaterOneOverwritesIt) {
  namespace fs = std::filesystem;
  // A file of the old shared name, planted by someone else, is no longer in the way.
  std::ofstream(tmp_ / "outlook_draft.eml") << "planted";
  // The planted file is read-only, so reusing that fixed name would fail; a passing call shows
  // each draft gets a name of its own.
  fs::permissions(tmp_ / "outlook_draft.eml", fs::perms::owner_read);
  const auto file = write("a.txt", "first");
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {}, "", "one"));
  // The source path stays the same but its content changes. The first draft must still carry
  // "first" and the second "second", so each draft holds the content read at call time.
  write("a.txt", "second");
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {}, "", "two"));
  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u);
  // Different parent folders: each draft lives in its own folder.
  EXPECT_NE(opened[0].parent_path(), opened[1].parent_path());
  using Draft = std::pair<std::string, std::string>;
  EXPECT_EQ(subject_and_document(testing::read_all(opened[0])), Draft("one", "first"));
  EXPECT_EQ(subject_and_document(testing::read_all(opened[1])), Draft("two", "second"));
  for (const auto& path : opened) {
    // Draft files are owner read/write only, and their folders and vsk-ambrelin itself are
    // owner-only; masking with perms::all leaves out the set-id and sticky bits.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << path;
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << path;
    EXPECT_EQ(fs::status(tmp_ / "vsk-ambrelin").permissions() & fs::perms::all, fs::perms::owner_all);
  }
}

TEST_F(Drafts, AnEmptyFileAndNoRecipientsGiveEmptyLines) {
  const auto file = write("empty", "");
  // No recipients and an empty body and subject still succeed.
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {}, "", ""));
  const auto text = draft();
  // Empty values keep their header with nothing after the colon instead of dropping it.
  EXPECT_THAT(text, HasSubstr("X-Unsent: 1\r\nTo: \r\nSubject: \r\n"));
  EXPECT_THAT(text, HasSubstr("application/octet-stream; name=\"empty\"\r\n"));
  // An empty attachment leaves an empty data line between its header block and the closing
  // boundary.
  EXPECT_THAT(text, HasSubstr("filename=\"empty\"\r\n\r\n\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, AFileThatCannotBeReadWritesNoDraft) {
  // A missing file and a folder both fail the read.
  for (const auto& path : {tmp_ / "missing.pdf", tmp_}) {
    EXPECT_THAT(open_outlook_with_attachment(path.string(), {}, "", "").error(),
                ::testing::StartsWith("Failed to read file: ")) << path;
  }
  // Reading comes before any drafts folder is made, so a bad file leaves no folder behind and
  // opens nothing.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "vsk-ambrelin" / "drafts"));
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(Drafts, FailuresOfTheDraftFileAndTheMailProgram) {
  const auto file = write("a.txt", "x");
  // Error code 2 from the desktop is reported with its system text and number.
  desktop_.open_error = std::error_code(2, std::system_category());
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  desktop_.open_error = {};
  // A file where the drafts' folders go.
  std::filesystem::remove_all(tmp_ / "vsk-ambrelin" / "drafts");
  std::ofstream(tmp_ / "vsk-ambrelin" / "drafts") << "";
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {}, "", "").error(),
            "Failed to create temp EML file: Not a directory (os error 20)");
}

// The bridge thread and the main thread draft at once under one attachment name.
TEST_F(Drafts, TwoRoadsDraftingAtOnceEachOpenTheirOwnDocument) {
  // Both roads share one AppHandle and the attachment name doc.txt, so any path they shared would
  // let one road's document end up in the other's draft.
  AppHandle app;
  constexpr int kEach = 300;
  const auto label = [](char road, int i) { return road + std::string("-") + std::to_string(i); };
  // Each document starts with its label and grows with i: for road 'A' and i = 2 it is "A-2"
  // followed by 74 'A's.
  const auto document = [&](char road, int i) { return label(road, i) + std::string(i * 37, road); };
  // The bridge road goes through JSON payloads, while the main thread calls save_and_draft
  // directly with the same base64.
  std::thread bridge([&] {
    for (int i = 0; i < kEach; ++i) {
      const std::string body = R"({"subject":")" + label('A', i) + R"(","body":"","file_name":"doc.txt","to":"",)" +
                               R"("pdf_base64":")" + base64(document('A', i)) + "\"}";
      EXPECT_TRUE(handle_email_payload(app, boost::json::parse(body)));
    }
  });
  for (int i = 0; i < kEach; ++i)
    EXPECT_TRUE(save_and_draft(app, "doc.txt", base64(document('B', i)), "", "", label('B', i)));
  bridge.join();

  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u * kEach);
  // No two drafts share a path.
  EXPECT_EQ(std::set(opened.begin(), opened.end()).size(), opened.size());
  int wrong = 0;
  for (const auto& path : opened) {
    const auto [subject, doc] = subject_and_document(testing::read_all(path));
    // Subjects are labels such as "A-12": subject[0] is the road and substr(2) gives the number
    // 12, which together rebuild the expected document.
    const int i = std::stoi(subject.substr(2));
    wrong += doc != document(subject[0], i);
  }
  EXPECT_EQ(wrong, 0) << "drafts that carry another draft's document";
}

class EmailPayload : public Drafts {
 protected:
  // Parses the body text so each case reads as the JSON a page sends.
  Outcome handle(std::string_view body) { return handle_email_payload(app_, boost::json::parse(body)); }
  AppHandle app_;
};

TEST_F(EmailPayload, KeysAreTestedInOrder) {
  struct Case { std::string_view body, error; };
  // Each case breaks the first key checked and may break later ones too. The first case shows
  // subject is reported even when every key is wrong, and a non-object body also fails on subject.
  // The order is subject, body, file_name (empty is invalid, blanks fail as not a plain name),
  // pdf_base64 (empty is invalid), to (neither null nor an object is accepted), and decoding last.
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
  // No failed payload reaches the desktop.
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(EmailPayload, AttachesTheDecodedDocumentUnderItsName) {
  // The file name is trimmed, a data: URL prefix is stripped before decoding, and a recipient
  // string of only commas and blanks gives an empty To.
  EXPECT_EQ(handle(R"({"subject":"S","body":"B","file_name":" notes.csv ","pdf_base64":"data:text/csv;base64,YSxiCg==","to":" , ,"})"),
            Outcome("Opened draft email with attachment: notes.csv"));
  // The decoded attachment is saved under its own name in the vsk-ambrelin folder.
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "notes.csv"), "a,b\n");
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: \r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: text/csv; name=\"notes.csv\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nYSxiCg==\r\n"));
  // As an array, 'to' drops entries that aren't strings, trims each string and keeps "x,y" as one
  // entry.
  ASSERT_TRUE(handle(R"({"subject":"S","body":"B","file_name":"n.bin","pdf_base64":"QQ==","to":[1,null," ann ","x,y"]})"));
  EXPECT_THAT(draft(), HasSubstr("\r\nTo: ann, x,y\r\n"));
}

TEST_F(EmailPayload, FailsWhenTheAttachmentCannotBeWritten) {
  // A folder with the attachment's name, and something inside it, makes the write fail.
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin" / "a.txt" / "x");
  EXPECT_THAT(handle(R"({"subject":"","body":"","file_name":"a.txt","pdf_base64":"QQ==","to":""})").error(),
              ::testing::StartsWith("Failed to write email attachment: "));
}

// Every name the file system takes works, and one it refuses leaves nothing behind.
TEST_F(EmailPayload, AnyNameTheFileSystemTakesIsAttached) {
  const auto body = [](const std::string& name) {
    return R"({"subject":"","body":"","file_name":")" + name + R"(","pdf_base64":"QQ==","to":""})";
  };
  // 251 + 4 = 255 characters is the longest name this test expects to be taken; one more letter
  // makes 256.
  const std::string longest = std::string(251, 'n') + ".txt";
  EXPECT_EQ(handle(body(longest)), Outcome("Opened draft email with attachment: " + longest));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / longest), "A");
  EXPECT_THAT(draft(), HasSubstr("filename=\"" + longest + "\"\r\n\r\nQQ==\r\n"));
  EXPECT_EQ(handle(body("n" + longest)).error(), "Failed to write email attachment: File name too long (os error 36)");
  // After the refused name, only the accepted attachment and the drafts folder remain.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_ / "vsk-ambrelin"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{longest, "drafts"}));
}

// An independent MIME reader must get back exactly what was given.
TEST_F(EmailPayload, AMimeReaderGetsBackHeadersBodyAndAttachment) {
  std::string bytes;
  // i * 7 % 256 runs through all 256 byte values, since 7 and 256 share no factor, so every byte
  // value appears among the 3000.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  const auto file = write("data.bin", bytes);
  // The body mixes an "=", a blank before a bare LF, UTF-8, a bare CR, a 100-letter run that
  // forces a soft break, and no final line end.
  const std::string body = "a=b\r\nends in blank \nGr\xC3\xBC\xC3\x9F" "e\r" + std::string(100, 'z') + "\r\nlast";
  ASSERT_TRUE(open_outlook_with_attachment(file.string(), {"ann@x.org", "bob@x.org"}, body, "Gr\xC3\xBC\xC3\x9F" "e"));
  // The script reads the draft from a copy under a fixed name.
  std::filesystem::copy_file(desktop_.opened().at(0), tmp_ / "outlook_draft.eml");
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
  // The script normalises every line end to CRLF before comparing, and it allows one extra
  // trailing CRLF on the decoded body.
  std::ofstream(tmp_ / "check.py") << script;
  // This needs python3 on PATH; 2>&1 folds its errors into the output shown when the test fails.
  const std::string command = "python3 " + (tmp_ / "check.py").string() + " " + tmp_.string() + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // A nonzero exit means an assert failed, and its message is in output.
  EXPECT_EQ(::pclose(pipe), 0) << output;
  EXPECT_EQ(output, "ok\n");
}

// The system's own desktop, with a stub xdg-open on PATH in place of the mail program: it copies
// the file it is given at once, as a mail program would read it, and drafts come in a row.
TEST_F(EmailPayload, EveryDraftInARowReachesTheMailProgram) {
  // With no desktop set, the code uses the system's own, which runs xdg-open from PATH.
  platform::set_desktop(nullptr);
  const auto bin = tmp_ / "bin";
  std::filesystem::create_directories(bin / "copies");
  // The stub copies into a temporary file, appends the path it was given and only then moves the
  // file into copies, so a file appears there only once it is fully written.
  testing::write_script(bin / "xdg-open", "copy=$(mktemp -p \"$(dirname \"$0\")\")\n"
                                          "cp \"$1\" \"$copy\" && echo \"$1\" >> \"$copy\" && mv \"$copy\" \"$(dirname \"$0\")/copies/\"\n");
  // Puts bin first on PATH for the rest of this test.
  testing::PathPrefix path(bin);
  constexpr int kDrafts = 40;
  for (int i = 0; i < kDrafts; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(handle(R"({"subject":")" + n + R"(","body":"","file_name":"doc.txt","to":"","pdf_base64":")" +
                     base64("document " + n) + "\"}"),
              Outcome("Opened draft email with attachment: doc.txt"));
  }
  const auto copies = [&] { return std::distance(std::filesystem::directory_iterator(bin / "copies"), {}); };
  // Polls up to 1000 × 10 ms, about 10 seconds, for all 40 copies, since a stub may still be
  // running after handle returns.
  for (int i = 0; i < 1000 && copies() < kDrafts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::set<std::string> subjects;
  for (const auto& entry : std::filesystem::directory_iterator(bin / "copies")) {
    const auto copy = testing::read_all(entry.path());
    const auto [subject, doc] = subject_and_document(copy);
    EXPECT_EQ(doc, "document " + subject);
    // The path the stub appended follows the closing boundary's "--\r\n"; dropping the last
    // character removes echo's newline.
    const auto given = copy.substr(copy.rfind("--\r\n") + 4);
    EXPECT_THAT(std::filesystem::path(given.substr(0, given.size() - 1)), testing::IsDraftUnder(tmp_));
    subjects.insert(subject);
  }
  // 40 distinct subjects mean no draft was lost or delivered in place of another.
  EXPECT_EQ(subjects.size(), std::size_t{kDrafts});
}

TEST_F(Drafts, AMissingXdgOpenIsAFailureToOpen) {
  platform::set_desktop(nullptr);
  const auto file = write("a.txt", "x");
  // PATH is saved, pointed at a folder with no xdg-open, and restored at the end.
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  // The missing program shows as error 2, the same text as a failed desktop open.
  EXPECT_EQ(open_outlook_with_attachment(file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ambrelin
