/*
 * Checks how deep links are routed and what each route leaves behind, and the quoted debug forms
 * that console lines use. The DeepLinks fixture parses text into a URL and passes it to
 * handle_deep_link. The app it uses sits on a fake desktop and a recording console, so a test can
 * check the returned Outcome, the console's out and err lines, and the files the fake saw written,
 * printed or opened. One app serves every call in a test, so chunked links sent one after another
 * build on each other.
 */
#include "core/deep_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/chunk_store.h"
#include "core/debug_form.h"
#include "core/print.h"
#include "core/url.h"
#include "testing/fake_desktop.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(DebugForm, EscapesWhatWouldNotReadPlainly) {
  struct Case {
    std::string text, debug;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"say \"hi\" \\ 'there'", "\"say \\\"hi\\\" \\\\ 'there'\""},
      {std::string("\0\t\n\r\x01\x7f", 6), "\"\\0\\t\\n\\r\\u{1}\\u{7f}\""},
      {"e\xCC\x81", "\"e\\u{301}\""},  // a combining mark
      {"a\xE2\x80\x8B"
       "b\xC2\xA0"
       "c",
       "\"a\\u{200b}b\\u{a0}c\""},                             // format character, no-break space
      {"\xE2\x80\xA8\xEE\x80\x80", "\"\\u{2028}\\u{e000}\""},  // line separator, private use
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80",
       "\"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.text), c.debug) << c.text;
  // debug_text leaves single quotes alone; debug_path escapes them.
  EXPECT_EQ(debug_path("/tmp/it's"), "\"/tmp/it\\'s\"");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
  EXPECT_EQ(debug_resolved(std::filesystem::path("/x")), "Ok(\"/x\")");
  // The expected message comes from the system category itself, so the check does not depend on
  // the platform's wording for error code 2.
  EXPECT_EQ(debug_resolved(std::unexpected(std::error_code(2, std::system_category()))),
            "Err(Os { code: 2, kind: NotFound, message: \"" + std::system_category().message(2) + "\" })");
}

class DeepLinks : public ::testing::Test {
 protected:
  // The link's outcome; the console's lines are left in console_.
  Outcome follow(std::string_view text) {
    // Clearing first means the lines checked after a call belong to that call alone. The fake
    // desktop is not cleared, so files and print jobs build up over a test.
    console_.clear();
    const auto link = parse_url(text);
    if (!link) return fail("(not a URL)");
    return handle_deep_link(app_, *link);
  }
  static std::filesystem::path job_pdf(std::uint64_t job, std::string_view name) {
    return testing::fake_path("/tmp/vsk-ambrelin/print-jobs/7-" + std::to_string(job)) / name;
  }
  testing::FakeDesktop desktop_;
  testing::RecordingConsole console_;
  // Declared after desktop_ and console_, so by declaration order both exist before app_ borrows
  // them.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(DeepLinks, RoutesByHostAndPathAndRefusesTheRest) {
  struct Case {
    std::string_view link, handling, error;
  };
  // Each link here is refused. The handling line shows scheme, host and path without the query. A
  // Windows path parses with scheme "c" and no host, shown as None. Host matching keeps case, so
  // "PRINT" is refused, as is a trailing slash. file_data is checked before file_name. In
  // "JVBE+i0=" the bare "+" at offset 4 arrives as a space, code 32. For email, an escaped
  // backslash in file_name, or no file_name at all, fails the plain-name check.
  const Case cases[] = {
      {"C:\\docs\\a.pdf", "c://\\docs\\a.pdf", "Unsupported deep link target: None\\docs\\a.pdf"},
      {"vsk-ambrelin://PRINT/print-pdf?file_name=a.pdf&file_data=JVBERi0=", "vsk-ambrelin://PRINT/print-pdf",
       "Unsupported deep link target: PRINT/print-pdf"},
      {"vsk-ambrelin://print/print-pdf/", "vsk-ambrelin://print/print-pdf/",
       "Unsupported deep link target: print/print-pdf/"},
      {"vsk-ambrelin://email", "vsk-ambrelin://email", "Unsupported deep link target: email"},
      {"vsk-ambrelin://print/print-pdf?file_name=a.pdf", "vsk-ambrelin://print/print-pdf", "missing file_data"},
      {"vsk-ambrelin://print/print-pdf", "vsk-ambrelin://print/print-pdf", "missing file_data"},
      {"vsk-ambrelin://print/print-pdf?file_data=JVBERi0=", "vsk-ambrelin://print/print-pdf", "missing file_name"},
      // Plus signs that were not escaped arrive as blanks.
      {"vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBE+i0=", "vsk-ambrelin://print/print-pdf",
       "Decoding failed: Invalid symbol 32, offset 4."},
      {"vsk-ambrelin://email/send-email?file_name=..%5Ca.pdf&file_data=QQ==", "vsk-ambrelin://email/send-email",
       "file_name must be a plain file name without a path"},
      {"vsk-ambrelin://email/send-email?file_data=QQ==", "vsk-ambrelin://email/send-email",
       "file_name must be a plain file name without a path"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(follow(c.link), fail(std::string(c.error))) << c.link;
    EXPECT_THAT(console_.out_lines(), ElementsAre("Handling deep link: " + std::string(c.handling))) << c.link;
    EXPECT_THAT(console_.err_lines(), IsEmpty()) << c.link;
  }
  // After all ten refused links, nothing was printed or opened, and nothing was written under the
  // app's temporary folder.
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  EXPECT_THAT(desktop_.opened(), IsEmpty());
  EXPECT_THAT(desktop_.names_in(testing::fake_path("/tmp/vsk-ambrelin")), IsEmpty());
}

// An https link is handled like the app's own scheme. When file_name repeats, the last one, b.pdf,
// names the file. %2B arrives as "+", so the base64 keeps its plus signs and padding, and the
// saved file is the whole decoded PDF.
TEST_F(DeepLinks, AnyWholePdfLinkIsPrintedWithItsLastName) {
  // Another scheme, a repeated name, %2B for "+" and the padding kept.
  const auto pdf = job_pdf(0, "b.pdf");
  EXPECT_EQ(follow("https://print/print-pdf?file_name=x.pdf&file_data=JVBERi0xLjQK%2B%2B8%3D&file_name=b.pdf"),
            Outcome("Sent '" + pdf.string() + "' to the default printer"));
  EXPECT_THAT(console_.out_lines(), ElementsAre("Handling deep link: https://print/print-pdf"));
  EXPECT_EQ(desktop_.file(pdf), "%PDF-1.4\n\xFB\xEF");
  EXPECT_THAT(desktop_.printed(), ElementsAre(pdf));
}

TEST_F(DeepLinks, ASingleShotEmailSavesThenDrafts) {
  const auto saved = testing::fake_path("/tmp/vsk-ambrelin/notes.txt");
  // The leading %20 is trimmed from the saved name, the to list becomes "ann, bob", and with no
  // file_data the attachment is an empty file.
  EXPECT_EQ(follow("vsk-ambrelin://email/send-email?file_name=%20notes.txt&to=ann,%20bob&subject=Hi&body=Hello"),
            Outcome("Opened draft email with attachment: notes.txt"));
  EXPECT_THAT(console_.out_lines(), ElementsAre("Handling deep link: vsk-ambrelin://email/send-email",
                                                "Canonical path: Ok(" + debug_path(saved) + ")"));
  EXPECT_EQ(desktop_.file(saved), "");  // no file_data: an empty file
  const auto draft = desktop_.last_opened();
  EXPECT_THAT(draft, HasSubstr("\r\nTo: ann, bob\r\nSubject: Hi\r\n"));
  EXPECT_THAT(draft, HasSubstr("\r\n\r\nHello\r\n\r\n"));
  ASSERT_EQ(desktop_.opened().size(), 1u);
  EXPECT_EQ(desktop_.opened()[0].filename(), "outlook_draft.eml");
}

TEST_F(DeepLinks, ChunkedTransfersCompleteFromLinksInAnyOrder) {
  const std::string print = "vsk-ambrelin://print/print-pdf-chunk?transfer_id=p1&total_chunks=3&file_name=c.pdf";
  // The reply counts chunks received, not indexes, so index 2 arriving first reports 1/3. The
  // third arrival completes the transfer and prints a file made of the chunks in index order.
  EXPECT_EQ(follow(print + "&chunk_index=2&chunk_data=LTE%3D"), Outcome("chunk 1/3 received"));
  EXPECT_EQ(follow(print + "&chunk_index=0&chunk_data=JVBE"), Outcome("chunk 2/3 received"));
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  EXPECT_TRUE(follow(print + "&chunk_index=1&chunk_data=Ri0x"));
  EXPECT_THAT(console_.out_lines(), ElementsAre("Handling deep link: vsk-ambrelin://print/print-pdf-chunk",
                                                "Chunk 3/3 received for transfer p1"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(job_pdf(0, "c.pdf")));
  EXPECT_EQ(desktop_.file(job_pdf(0, "c.pdf")), "%PDF-1-1");

  const std::string email = "vsk-ambrelin://email/send-email-chunk?transfer_id=e1&total_chunks=3";
  // to and file_name come only with chunk 1, yet the completing chunk 0 drafts d.txt, so a
  // transfer keeps the parameters of its earlier chunks. The saved file follows chunk_index, not
  // arrival order.
  EXPECT_TRUE(follow(email + "&chunk_index=1&chunk_data=YmNk&to=ann&file_name=d.txt"));
  EXPECT_TRUE(follow(email + "&chunk_index=2&chunk_data=ZQ%3D%3D"));
  EXPECT_EQ(follow(email + "&chunk_index=0&chunk_data=YWJj"), Outcome("Opened draft email with attachment: d.txt"));
  EXPECT_EQ(desktop_.file(testing::fake_path("/tmp/vsk-ambrelin/d.txt")), "abcbcde");
  EXPECT_EQ(desktop_.opened().size(), 1u);
}

}  // namespace
}  // namespace ambrelin
