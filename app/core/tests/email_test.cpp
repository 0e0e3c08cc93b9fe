/*
 * Checks how drafts for the mail client are built: the quoted-printable body, the attachment's
 * name and content type, header values that cannot break out of their line, and the whole .eml
 * file written and opened through the fake desktop. The Drafts fixture calls
 * open_outlook_with_attachment, handle_email_payload or save_and_draft on one app, then reads back
 * the last file opened. subject_and_document takes the subject and the decoded attachment out of
 * that text. Each draft gets its own numbered private folder under the drafts folder, and a failed
 * step must leave no folder behind.
 */
#include "core/email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/base64.h"
#include "core/payload.h"
#include "testing/fake_desktop.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Any line break becomes CRLF, and "=", 0x7F and UTF-8 letter bytes become =XX. A space or tab
// before a line end becomes =20 or =09. A soft-broken line holds 75 characters plus "=", so 77 a's
// give 75 a's, "=", CRLF, "aa". A "=3D" that would end at column 76 stays only when it ends the
// body. With 74 a's it would reach column 77; with 73 a's and a "b" after it, the line has no room
// for a soft break. In both cases the break comes before the group.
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

// The name is whatever follows the last "/" or "\", or a drive prefix such as "C:". A trailing
// separator or "." is skipped. A result of "..", or nothing at all, becomes "attachment".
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

// Only the last extension counts, and its case is ignored. A name that is all extension, such as
// ".pdf", or that ends in a dot has no extension and gets application/octet-stream.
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

// Each CR and each LF in a header value becomes a space, so the injected Bcc and X-Evil stay
// inside the To and Subject lines. In the quoted name and filename, quotes and backslashes get a
// backslash.
TEST(EmlDraft, HeaderValuesCannotStartNewHeadersOrParts) {
  const EmlDraft draft{"ann@x.org\r\nBcc: eve@x.org", "Hi\r\nX-Evil: 1\n", "", "a\"b\\c\r\n.pdf", "application/pdf"};
  const std::string text = draft.head();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann@x.org  Bcc: eve@x.org\r\nSubject: Hi  X-Evil: 1 \r\nMIME-Version: 1.0\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Type: application/pdf; name=\"a\\\"b\\\\c  .pdf\"\r\n"));
  EXPECT_THAT(text, HasSubstr("\r\nContent-Disposition: attachment; filename=\"a\\\"b\\\\c  .pdf\"\r\n"));
}

class Drafts : public ::testing::Test {
 protected:
  std::string draft() const { return desktop_.last_opened(); }
  // A file of the fake's temporary folder.
  std::string write(std::string_view name, std::string_view content) {
    const auto path = testing::fake_path("/tmp") / name;
    desktop_.put_file(path, content);
    return path.string();
  }
  Outcome attach(const std::string& file, std::vector<std::string> to, std::string_view body,
                 std::string_view subject) {
    return open_outlook_with_attachment(app_, file, to, body, subject);
  }
  static std::filesystem::path drafts() { return testing::fake_path("/tmp/vsk-ambrelin/drafts"); }

  testing::FakeDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

std::string base64(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}

// The subject of a draft and the document it carries, decoded.
std::pair<std::string, std::string> subject_and_document(const std::string& draft) {
  const auto subject = draft.find("\r\nSubject: ") + 11;
  // The attachment's base64 follows the blank line after its Content-Disposition header and is
  // read up to the next CRLF, so this works only while the whole encoding is on one line.
  // Undecodable text gives "(bad base64)", so a comparison with it fails.
  const auto data = draft.find("\r\n\r\n", draft.find("Content-Disposition: attachment")) + 4;
  return {
      draft.substr(subject, draft.find("\r\n", subject) - subject),
      base64_decode(std::string_view(draft).substr(data, draft.find("\r\n", data) - data)).value_or("(bad base64)")};
}

TEST_F(Drafts, MatchesTheGoldenDraftByteForByte) {
  const auto file = write("invoice.pdf", "%PDF-1.4\n");
  ASSERT_TRUE(
      attach(file, {"ann@example.org", "bob@example.org"}, "Hello Ann,\nthe invoice is attached.\n", "Invoice 42"));
  // The draft is compared byte for byte with the golden file in the test data folder, including
  // header order, boundary and line endings.
  EXPECT_EQ(draft(), testing::read_all(AMBRELIN_TEST_DATA "/golden_draft.eml"));
}

// The attachment is read and encoded a block at a time; sizes about the blocks' bounds.
TEST_F(Drafts, AttachmentsOfAnySizeAreEncodedWhole) {
  // 3 × 256 KiB is 786432 bytes, a multiple of 3, so a full block encodes with no padding. The
  // sizes fall one byte before and exactly on the first bound, one byte past it, two bytes past
  // the second, and on the fifth.
  const std::size_t block = 3 * 256 * 1024;
  for (const std::size_t size : {block - 1, block, block + 1, 2 * block + 2, 5 * block}) {
    std::string document(size, '\0');
    // The i / 251 term shifts the 256-byte cycle of i * 7, so the bytes do not simply repeat, and
    // a block written at the wrong offset shows up.
    for (std::size_t i = 0; i < size; ++i) document[i] = static_cast<char>(i * 7 + i / 251);
    const auto file = write("big.bin", document);
    ASSERT_TRUE(attach(file, {}, "", "big"));
    const auto text = draft();
    EXPECT_EQ(subject_and_document(text).second, document) << size;
    EXPECT_TRUE(text.ends_with("\r\n\r\n------=_OutlookBoundary_001--\r\n")) << size;
  }
}

TEST_F(Drafts, WritesTheDraftAndOpensIt) {
  const auto file = write("report.PDF", "%PDF-1.7 bytes");
  EXPECT_EQ(attach(file, {"ann", "bob"}, "body", "subject"), Outcome("Opened draft email with attachment: report.PDF"));
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(testing::fake_path("/tmp"))));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("\r\nTo: ann, bob\r\n"));
  EXPECT_THAT(text, HasSubstr("Content-Type: application/pdf; name=\"report.PDF\"\r\n"));
  // "%PDF-1.7 bytes" is 14 bytes, and 14 = 4·3 + 2, so its base64 is 20 characters ending in one
  // "=". It sits on a single line before the closing boundary.
  EXPECT_THAT(text, HasSubstr("\r\n\r\nJVBERi0xLjcgYnl0ZXM=\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

TEST_F(Drafts, EachDraftHasAPrivateFolderOfItsOwnNumberedInTurn) {
  const auto file = write("a.txt", "first");
  ASSERT_TRUE(attach(file, {}, "", "one"));
  write("a.txt", "second");
  ASSERT_TRUE(attach(file, {}, "", "two"));
  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u);
  // Each call takes the next number, 7-0 then 7-1, so the second draft does not replace the first.
  // Each draft keeps the file content it read when attached, before the rewrite.
  EXPECT_EQ(opened[0], drafts() / "7-0" / "outlook_draft.eml");
  EXPECT_EQ(opened[1], drafts() / "7-1" / "outlook_draft.eml");
  using Draft = std::pair<std::string, std::string>;
  EXPECT_EQ(subject_and_document(*desktop_.file(opened[0])), Draft("one", "first"));
  EXPECT_EQ(subject_and_document(*desktop_.file(opened[1])), Draft("two", "second"));
  for (const auto& path : opened) EXPECT_TRUE(desktop_.is_private(path.parent_path())) << path;
}

TEST_F(Drafts, TheToLineIsTheRecipientsSplitAtCommasOrAsJoinedAlready) {
  std::string many, many_joined;
  // Each piece " ab\x01, ," gives one recipient: spaces are trimmed, the \x01 is written as a
  // space, and the empty part between commas is dropped. So 30000 pieces give "ab " joined by ",
  // ".
  for (int i = 0; i < 30000; ++i) {
    many += " ab\x01, ,";
    many_joined += i ? ", ab " : "ab ";
  }
  struct Case {
    std::string to;
    bool joined;
    std::string line;
  };
  // Unless joined is set, the text is split at commas only; each part is trimmed, empty parts are
  // dropped and duplicates are kept. A joined list goes in as given, even at 200000 characters,
  // except that CR and LF become spaces.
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
    ASSERT_TRUE(handle_email_payload(app_, request));
    EXPECT_THAT(draft(), HasSubstr("X-Unsent: 1\r\nTo: " + c.line + "\r\nSubject: s\r\n")) << c.to.substr(0, 40);
  }
}

TEST_F(Drafts, AnEmptyFileAndNoRecipientsGiveEmptyLines) {
  const auto file = write("empty", "");
  ASSERT_TRUE(attach(file, {}, "", ""));
  const auto text = draft();
  EXPECT_THAT(text, HasSubstr("X-Unsent: 1\r\nTo: \r\nSubject: \r\n"));
  EXPECT_THAT(text, HasSubstr("application/octet-stream; name=\"empty\"\r\n"));
  // The empty file gives an empty base64 line between the blank line after the headers and the
  // blank line before the boundary.
  EXPECT_THAT(text, HasSubstr("filename=\"empty\"\r\n\r\n\r\n\r\n------=_OutlookBoundary_001--\r\n"));
}

// Each step that fails gives its own text, and a draft that was not written leaves no folder.
TEST_F(Drafts, FailingStepsGiveTheirOwnTexts) {
  using Op = testing::FakeDesktop::Op;
  using testing::FakeError;
  const auto file = write("a.txt", "x");
  // A draft takes its number before its folder is made, even when that fails.
  const auto eml = [](int n) { return drafts() / ("7-" + std::to_string(n)) / "outlook_draft.eml"; };
  struct Case {
    Op op;
    std::filesystem::path path;
    FakeError error;
    std::string text;
  };
  // Reading fails before a draft takes a number, so the two read cases use none. The failed
  // create_dir takes 0, and the later cases aim at drafts 1, 2 and 3. A failed rename is reported
  // with the creation text, not the write text.
  const Case cases[] = {
      {Op::read, file, FakeError::refused, "Failed to read file: "},
      {Op::read, testing::fake_path("/tmp/missing.pdf"), FakeError::not_found, "Failed to read file: "},
      {Op::create_dir, drafts(), FakeError::not_a_folder, "Failed to create temp EML file: "},
      {Op::replace_create, eml(1), FakeError::refused, "Failed to create temp EML file: "},
      {Op::replace_write, eml(2), FakeError::no_space, "Failed to write EML content: "},
      {Op::replace_rename, eml(3), FakeError::refused, "Failed to create temp EML file: "},
  };
  for (const auto& c : cases) {
    desktop_.fail(c.op, c.path, c.error);
    // A read case attaches the failing path itself; the other cases attach the good file.
    const auto attached = c.op == Op::read ? c.path.string() : file;
    EXPECT_EQ(attach(attached, {}, "", "").error(), c.text + testing::fake_error_text(c.error)) << c.path;
    EXPECT_THAT(desktop_.names_in(drafts()), IsEmpty()) << c.path;
    desktop_.clear_failures();
  }
  EXPECT_THAT(desktop_.opened(), IsEmpty());
  // Set after the loop, so every step before opening succeeds and only opening fails.
  desktop_.open_error = testing::make_error_code(FakeError::not_found);
  EXPECT_EQ(attach(file, {}, "", "").error(),
            "Failed to open EML file: " + testing::fake_error_text(FakeError::not_found));
}

// A folder in place of the file is refused as the file system refuses it.
TEST_F(Drafts, AFolderIsNoAttachment) {
  EXPECT_EQ(attach(testing::fake_path("/tmp").string(), {}, "", "").error(),
            "Failed to read file: " + testing::fake_error_text(testing::FakeError::is_a_folder));
}

// The bridge thread and the main thread draft at once under one attachment name.
TEST_F(Drafts, TwoRoadsDraftingAtOnceEachOpenTheirOwnDocument) {
  constexpr int kEach = 300;
  const auto label = [](char road, int i) { return road + std::string("-") + std::to_string(i); };
  // Each document starts with its subject label and grows by 37 letters per index, so every
  // document differs and the subject alone tells which one a draft must carry.
  const auto document = [&](char road, int i) { return label(road, i) + std::string(i * 37, road); };
  std::thread bridge([&] {
    for (int i = 0; i < kEach; ++i) {
      const std::string subject = label('A', i), payload = base64(document('A', i));
      EmailRequest request{subject, "", "doc.txt", decode_base64_payload(payload), {}};
      EXPECT_TRUE(handle_email_payload(app_, request));
    }
  });
  for (int i = 0; i < kEach; ++i)
    EXPECT_TRUE(save_and_draft(app_, "doc.txt", base64(document('B', i)), "", "", label('B', i)));
  bridge.join();

  const auto opened = desktop_.opened();
  ASSERT_EQ(opened.size(), 2u * kEach);
  EXPECT_EQ(std::set(opened.begin(), opened.end()).size(), opened.size());
  int wrong = 0;
  for (const auto& path : opened) {
    const auto [subject, doc] = subject_and_document(desktop_.file(path).value_or(""));
    // subject[0] is the road letter and substr(2) is the index after "A-" or "B-". Any draft whose
    // document does not match counts as wrong.
    wrong += doc != document(subject[0], std::stoi(subject.substr(2)));
  }
  EXPECT_EQ(wrong, 0) << "drafts that carry another draft's document";
}

TEST_F(Drafts, AnAttachmentThatCannotBeWrittenLeavesNothingBehind) {
  const auto draft_named = [&](const std::string& name) {
    EmailRequest request{"", "", name, decode_base64_payload("QQ=="), {}};
    return handle_email_payload(app_, request);
  };
  const auto folder = testing::fake_path("/tmp/vsk-ambrelin");
  EXPECT_EQ(draft_named("a.txt"), Outcome("Opened draft email with attachment: a.txt"));
  EXPECT_EQ(desktop_.file(folder / "a.txt"), "A");
  EXPECT_THAT(draft(), HasSubstr("filename=\"a.txt\"\r\n\r\nQQ==\r\n"));
  desktop_.fail(testing::FakeDesktop::Op::replace_write, folder / "b.txt", testing::FakeError::no_space);
  EXPECT_EQ(draft_named("b.txt").error(),
            "Failed to write email attachment: " + testing::fake_error_text(testing::FakeError::no_space));
  // The failed b.txt leaves no file behind; only a.txt and the drafts folder from the first draft
  // remain.
  EXPECT_THAT(desktop_.names_in(folder), ElementsAre("a.txt", "drafts"));
}

}  // namespace
}  // namespace ambrelin
