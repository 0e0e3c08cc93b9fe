#include "core/email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "core/base64.h"
#include "core/payload.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(QuotedPrintable, EncodesAsMailReadersExpect) {
  struct Case {
    std::string body, encoded;
  };
  const Case cases[] = {
      {"", ""},
      {"a=b", "a=3Db"},
      {"ends in a space ", "ends in a space=20"},
      {"tab\t", "tab=09"},
      {"two  \nlines", "two =20\r\nlines"},
      {"cr\rlf\ncrlf\r\nend", "cr\r\nlf\r\ncrlf\r\nend"},
      {"\r\n\r\n", "\r\n\r\n"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e",
       "Gr=C3=BC=C3=9Fe"},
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
  struct Case {
    std::string_view path, name;
  };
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
  struct Case {
    std::string_view name, type;
  };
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

TEST(EmlDraft, HeaderValuesCannotStartNewHeadersOrParts) {
  const EmlDraft draft{"ann@x.org\r\nBcc: eve@x.org", "Hi\r\nX-Evil: 1\n", "", "a\"b\\c\r\n.pdf", "application/pdf"};
  const std::string text = draft.head();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann@x.org  Bcc: eve@x.org\r\nSubject: Hi  X-Evil: 1 \r\nMIME-Version: 1.0\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Type: application/pdf; name=\"a\\\"b\\\\c  .pdf\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Disposition: attachment; filename=\"a\\\"b\\\\c  .pdf\"\r\n"));
}

class Drafts : public testing::TempDirTest {
 protected:
  std::string draft() const { return desktop_.last_opened(); }
  testing::RecordingDesktop desktop_;
};

std::string base64(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

// The subject of a draft and the document it carries, decoded.
std::pair<std::string, std::string> subject_and_document(const std::string& draft) {
  const auto subject = draft.find("\r\nSubject: ") + 11;
  const auto data = draft.find("\r\n\r\n", draft.find("Content-Disposition: attachment")) + 4;
  return {
      draft.substr(subject, draft.find("\r\n", subject) - subject),
      base64_decode(std::string_view(draft).substr(data, draft.find("\r\n", data) - data)).value_or("(bad base64)")};
}

TEST_F(Drafts, MatchesTheGoldenDraftByteForByte) {
  const auto file = write("invoice.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(open_outlook_with_attachment(desktop_, file.string(), {"ann@example.org", "bob@example.org"},
                                           "Hello Ann,\nthe invoice is attached.\n", "Invoice 42"));
  EXPECT_EQ(draft(), testing::read_all(AMBRELIN_TEST_DATA "/golden_draft.eml"));
}

// The attachment is read and encoded a block at a time; sizes about the blocks' bounds.
TEST_F(Drafts, AttachmentsOfAnySizeAreEncodedWhole) {
  const std::size_t block = 3 * 256 * 1024;
  for (const std::size_t size : {block - 1, block, block + 1, 2 * block + 2, 5 * block}) {
    std::string document(size, '\0');
    for (std::size_t i = 0; i < size; ++i) document[i] = static_cast<char>(i * 7 + i / 251);
    const auto file = write("big.bin", document);
    ASSERT_TRUE(open_outlook_with_attachment(desktop_, file.string(), {}, "", "big"));
    const auto text = draft();
    EXPECT_EQ(subject_and_document(text).second, document) << size;
    EXPECT_TRUE(text.ends_with("\r\n\r\n------=_OutlookBoundary_001--\r\n")) << size;
  }
}

TEST_F(Drafts, WritesTheDraftAndOpensIt) {
  const auto file = write("report.PDF", "%PDF-1.7 bytes");
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {"ann", "bob"}, "body", "subject"),
            Outcome("Opened draft email with attachment: report.PDF"));
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(tmp_)));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann, bob\r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/pdf; name=\"report.PDF\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\n\r\nJVBERi0xLjcgYnl0ZXM=\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, EachDraftIsTheUsersAloneAndNoLaterOneOverwritesIt) {
  namespace fs = std::filesystem;
  // A file of the old shared name, planted by someone else, is no longer in the way.
  std::ofstream(tmp_ / "outlook_draft.eml") << "planted";
  fs::permissions(tmp_ / "outlook_draft.eml", fs::perms::owner_read);
  const auto file = write("a.txt", "first");
  ASSERT_TRUE(open_outlook_with_attachment(desktop_, file.string(), {}, "", "one"));
  write("a.txt", "second");
  ASSERT_TRUE(open_outlook_with_attachment(desktop_, file.string(), {}, "", "two"));
  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_NE(opened[0].parent_path(), opened[1].parent_path());
  using Draft = std::pair<std::string, std::string>;
  EXPECT_EQ(subject_and_document(testing::read_all(opened[0])), Draft("one", "first"));
  EXPECT_EQ(subject_and_document(testing::read_all(opened[1])), Draft("two", "second"));
#ifndef _WIN32
  // On Windows the user's temporary folder is the user's alone by its access list; there are no
  // modes to look at.
  for (const auto& path : opened) {
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << path;
    EXPECT_EQ(fs::status(path.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all) << path;
  }
  EXPECT_EQ(fs::status(tmp_ / "vsk-ambrelin").permissions() & fs::perms::all, fs::perms::owner_all);
#endif
}

TEST_F(Drafts, TheToLineIsTheRecipientsSplitAtCommasOrAsJoinedAlready) {
  AppHandle app(testing::borrow(desktop_));
  std::string many, many_joined;
  for (int i = 0; i < 30000; ++i) {
    many += " ab\x01, ,";
    many_joined += i ? ", ab " : "ab ";
  }
  struct Case {
    std::string to;
    bool joined;
    std::string line;
  };
  const Case cases[] = {
      {"ann, ,bob ,", false, "ann, bob"},
      {"ann;bob", false, "ann;bob"},
      {" a@x.org ,a@x.org", false, "a@x.org, a@x.org"},
      {",ann", false, "ann"},
      {" , ,", false, ""},
      {" a, b ,", true, " a, b ,"},
      {"ann\r\nBcc: eve", true, "ann  Bcc: eve"},
      {many, false, many_joined},  // over many of the pieces the line is written in
      {std::string(200000, 'x') + "\n", true, std::string(200000, 'x') + " "},
  };
  for (const auto& c : cases) {
    EmailRequest request{"s", "", "doc.txt", decode_base64_payload("QUJD"), Recipients{c.to, c.joined}};
    ASSERT_TRUE(handle_email_payload(app, request));
    EXPECT_THAT(draft(), HasSubstr("X-Unsent: 1\r\nTo: " + c.line + "\r\nSubject: s\r\n")) << c.to.substr(0, 40);
  }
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
                ::testing::StartsWith("Failed to read file: "))
        << path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "vsk-ambrelin" / "drafts"));
  EXPECT_THAT(desktop_.opened(), IsEmpty());
}

TEST_F(Drafts, FailuresOfTheDraftFileAndTheMailProgram) {
  const auto file = write("a.txt", "x");
  desktop_.open_error = std::error_code(2, std::system_category());
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {}, "", "").error(),
            "Failed to open EML file: " + testing::system_errors().not_found);
  desktop_.open_error = {};
  // A file where the drafts' folders go.
  std::filesystem::remove_all(tmp_ / "vsk-ambrelin" / "drafts");
  std::ofstream(tmp_ / "vsk-ambrelin" / "drafts") << "";
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {}, "", "").error(),
            "Failed to create temp EML file: " + testing::system_errors().file_in_the_way);
}

// The bridge thread and the main thread draft at once under one attachment name.
TEST_F(Drafts, TwoRoadsDraftingAtOnceEachOpenTheirOwnDocument) {
  AppHandle app(testing::borrow(desktop_));
  constexpr int kEach = 300;
  const auto label = [](char road, int i) { return road + std::string("-") + std::to_string(i); };
  const auto document = [&](char road, int i) { return label(road, i) + std::string(i * 37, road); };
  std::thread bridge([&] {
    for (int i = 0; i < kEach; ++i) {
      const std::string subject = label('A', i), payload = base64(document('A', i));
      EmailRequest request{subject, "", "doc.txt", decode_base64_payload(payload), {}};
      EXPECT_TRUE(handle_email_payload(app, request));
    }
  });
  for (int i = 0; i < kEach; ++i)
    EXPECT_TRUE(save_and_draft(app, "doc.txt", base64(document('B', i)), "", "", label('B', i)));
  bridge.join();

  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u * kEach);
  EXPECT_EQ(std::set(opened.begin(), opened.end()).size(), opened.size());
  int wrong = 0;
  for (const auto& path : opened) {
    const auto [subject, doc] = subject_and_document(testing::read_all(path));
    wrong += doc != document(subject[0], std::stoi(subject.substr(2)));
  }
  EXPECT_EQ(wrong, 0) << "drafts that carry another draft's document";
}

// Every name the file system takes works, and one it refuses leaves nothing behind.
TEST_F(Drafts, AnyNameTheFileSystemTakesIsAttached) {
#ifdef _WIN32
  GTEST_SKIP() << "under Wine a path with a name of 255 characters has no final path (ERROR_MORE_DATA)";
#endif
  AppHandle app(testing::borrow(desktop_));
  const auto draft_named = [&](const std::string& name) {
    EmailRequest request{"", "", name, decode_base64_payload("QQ=="), {}};
    return handle_email_payload(app, request);
  };
  const std::string longest = std::string(251, 'n') + ".txt";
  EXPECT_EQ(draft_named(longest), Outcome("Opened draft email with attachment: " + longest));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / longest), "A");
  EXPECT_THAT(draft(), HasSubstr("filename=\"" + longest + "\"\r\n\r\nQQ==\r\n"));
  EXPECT_EQ(draft_named("n" + longest).error(),
            "Failed to write email attachment: " + testing::system_errors().name_too_long);
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_ / "vsk-ambrelin"))
    names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{longest, "drafts"}));
}

}  // namespace
}  // namespace ambrelin
