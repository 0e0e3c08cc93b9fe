#include "core/email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "testing/support.h"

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
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {"ann", "bob"}, "body", "subject"),
            Outcome("Opened draft email with attachment: report.PDF"));
  EXPECT_THAT(desktop_.opened(), ElementsAre(tmp_ / "outlook_draft.eml"));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann, bob\r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/pdf; name=\"report.PDF\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nJVBERi0xLjcgYnl0ZXM=\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, AnEmptyFileAndNoRecipientsGiveEmptyLines) {
  const auto file = write("empty", "");
  ASSERT_TRUE(open_outlook_with_attachment(desktop_, file.string(), {}, "", ""));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("X-Unsent: 1\r\nTo: \r\nSubject: \r\n"));
  EXPECT_THAT(text, HasSubstr("application/octet-stream; name=\"empty\"\r\n"));
  EXPECT_THAT(text, HasSubstr("filename=\"empty\"\r\n\r\n\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, AFileThatCannotBeReadWritesNoDraft) {
  for (const auto& path : {tmp_ / "missing.pdf", tmp_}) {
    EXPECT_THAT(open_outlook_with_attachment(desktop_, path.string(), {}, "", "").error(),
                ::testing::StartsWith("Failed to read file: ")) << path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "outlook_draft.eml"));
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(Drafts, FailuresOfTheDraftFileAndTheMailProgram) {
  const auto file = write("a.txt", "x");
  desktop_.open_error = std::error_code(2, std::system_category());
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  desktop_.open_error = {};
  // A folder in the draft's place cannot be replaced by a file.
  std::filesystem::remove(tmp_ / "outlook_draft.eml");
  std::filesystem::create_directories(tmp_ / "outlook_draft.eml" / "x");
  EXPECT_THAT(open_outlook_with_attachment(desktop_, file.string(), {}, "", "").error(),
              ::testing::StartsWith("Failed to create temp EML file: "));
}

TEST_F(Drafts, TwoDraftsAtOnceAreBothWhole) {
  const std::string big(1 << 20, 'x');
  const auto a = write("a.txt", big);
  const auto b = write("b.txt", big + big);
  std::thread other([&] { EXPECT_TRUE(open_outlook_with_attachment(desktop_, a.string(), {}, "", "")); });
  EXPECT_TRUE(open_outlook_with_attachment(desktop_, b.string(), {}, "", ""));
  other.join();
  const auto text = draft();
  EXPECT_THAT(text.size(), ::testing::AnyOf(EmlDraft{"", "", "", "a.txt", "text/plain", big}.text().size(),
                                            EmlDraft{"", "", "", "b.txt", "text/plain", big + big}.text().size()));
  EXPECT_TRUE(text.ends_with("--\r\n"));
  for (const auto& entry : std::filesystem::directory_iterator(tmp_))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".outlook_draft")) << entry.path();
}

}  // namespace
}  // namespace ambrelin
