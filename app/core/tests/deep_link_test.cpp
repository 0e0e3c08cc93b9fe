#include "core/deep_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/chunk_store.h"
#include "core/debug_form.h"
#include "core/print.h"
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
  EXPECT_EQ(debug_path("/tmp/it's"), "\"/tmp/it\\'s\"");
  EXPECT_EQ(debug_list({}), "[]");
  EXPECT_EQ(debug_list({"a", "b\"c"}), "[\"a\", \"b\\\"c\"]");
  EXPECT_EQ(debug_resolved(std::filesystem::path("/x")), "Ok(\"/x\")");
  EXPECT_EQ(debug_resolved(std::unexpected(std::error_code(2, std::system_category()))),
            "Err(Os { code: 2, kind: NotFound, message: \"" + std::system_category().message(2) + "\" })");
}

class DeepLinks : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    app_.manage(std::make_shared<ChunkStore>());
  }
  struct Lines {
    std::string out, err;
  };
  Lines second_start(std::vector<std::string> args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    handle_second_instance(app_, std::move(args), "/home/ann");
    Lines lines;
    lines.out = ::testing::internal::GetCapturedStdout();
    lines.err = ::testing::internal::GetCapturedStderr();
    return lines;
  }
  std::filesystem::path job_pdf(std::uint64_t job, std::string_view name) const {
    return testing::print_job_dir(tmp_, job) / name;
  }
  testing::RecordingDesktop desktop_;
  AppHandle app_{testing::borrow(desktop_)};
};

TEST_F(DeepLinks, RoutesByHostAndPathAndReportsOnTheConsole) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
  };
  const std::string prog = "C:\\Program Files\\Ambrelin\\veltrasko-ambrelin.exe";
  const std::string got = "Deep link received while running: ";
  const Case cases[] = {
      {{prog},
       got + "[\"C:\\\\Program Files\\\\Ambrelin\\\\veltrasko-ambrelin.exe\"]\n",
       "No valid URL found in argv\n"},
      {{"p", "not a url"}, got + "[\"p\", \"not a url\"]\n", "No valid URL found in argv\n"},
      {{"p", "C:\\docs\\a.pdf", "ignored"},
       got + "[\"p\", \"C:\\\\docs\\\\a.pdf\", \"ignored\"]\nHandling deep link: c://\\docs\\a.pdf\n",
       "Error handling deep link: Unsupported deep link target: None\\docs\\a.pdf\n"},
      {{"p", "vsk-ambrelin://PRINT/print-pdf?file_name=a.pdf&file_data=JVBERi0="},
       got + "[\"p\", \"vsk-ambrelin://PRINT/print-pdf?file_name=a.pdf&file_data=JVBERi0=\"]\n"
             "Handling deep link: vsk-ambrelin://PRINT/print-pdf\n",
       "Error handling deep link: Unsupported deep link target: PRINT/print-pdf\n"},
      {{"p", "vsk-ambrelin://print/print-pdf/"},
       got + "[\"p\", \"vsk-ambrelin://print/print-pdf/\"]\nHandling deep link: vsk-ambrelin://print/print-pdf/\n",
       "Error handling deep link: Unsupported deep link target: print/print-pdf/\n"},
      {{"p", "vsk-ambrelin://email"},
       got + "[\"p\", \"vsk-ambrelin://email\"]\nHandling deep link: vsk-ambrelin://email\n",
       "Error handling deep link: Unsupported deep link target: email\n"},
      {{"p", "vsk-ambrelin://print/print-pdf?file_name=a.pdf"},
       got + "[\"p\", \"vsk-ambrelin://print/print-pdf?file_name=a.pdf\"]\nHandling deep link: "
             "vsk-ambrelin://print/print-pdf\n",
       "Error handling deep link: missing file_data\n"},
      {{"p", "vsk-ambrelin://print/print-pdf"},
       got + "[\"p\", \"vsk-ambrelin://print/print-pdf\"]\nHandling deep link: vsk-ambrelin://print/print-pdf\n",
       "Error handling deep link: missing file_data\n"},
      {{"p", "vsk-ambrelin://print/print-pdf?file_data=JVBERi0="},
       got + "[\"p\", \"vsk-ambrelin://print/print-pdf?file_data=JVBERi0=\"]\nHandling deep link: "
             "vsk-ambrelin://print/print-pdf\n",
       "Error handling deep link: missing file_name\n"},
      // Plus signs that were not escaped arrive as blanks.
      {{"p", "vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBE+i0="},
       got + "[\"p\", \"vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBE+i0=\"]\n"
             "Handling deep link: vsk-ambrelin://print/print-pdf\n",
       "Error handling deep link: Decoding failed: Invalid symbol 32, offset 4.\n"},
      {{"p", "vsk-ambrelin://email/send-email?file_name=..%5Ca.pdf&file_data=QQ=="},
       got + "[\"p\", \"vsk-ambrelin://email/send-email?file_name=..%5Ca.pdf&file_data=QQ==\"]\n"
             "Handling deep link: vsk-ambrelin://email/send-email\n",
       "Error handling deep link: file_name must be a plain file name without a path\n"},
      {{"p", "vsk-ambrelin://email/send-email?file_data=QQ=="},
       got + "[\"p\", \"vsk-ambrelin://email/send-email?file_data=QQ==\"]\nHandling deep link: "
             "vsk-ambrelin://email/send-email\n",
       "Error handling deep link: file_name must be a plain file name without a path\n"},
  };
  for (const auto& c : cases) {
    const auto lines = second_start(c.args);
    EXPECT_EQ(lines.out, c.out) << c.args.back();
    EXPECT_EQ(lines.err, c.err) << c.args.back();
  }
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  EXPECT_THAT(desktop_.opened(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "vsk-ambrelin" / "a.pdf"));
}

TEST_F(DeepLinks, AnyWholePdfLinkIsPrintedWithItsLastName) {
  const auto job = PRINT_JOB_COUNTER.load();
  // Another scheme, a repeated name, %2B for "+" and the padding kept.
  const auto lines =
      second_start({"p", "https://print/print-pdf?file_name=x.pdf&file_data=JVBERi0xLjQK%2B%2B8%3D&file_name=b.pdf"});
  const auto pdf = job_pdf(job, "b.pdf");
  EXPECT_THAT(lines.out, HasSubstr("Handling deep link: https://print/print-pdf\n"));
  EXPECT_THAT(lines.out,
              HasSubstr("Deep link handled successfully: Sent '" + pdf.string() + "' to the default printer\n"));
  EXPECT_EQ(lines.err, "");
  EXPECT_EQ(testing::read_all(pdf), "%PDF-1.4\n\xFB\xEF");
  EXPECT_THAT(desktop_.printed(), ElementsAre(pdf));
}

TEST_F(DeepLinks, ASingleShotEmailSavesThenDrafts) {
  const auto lines =
      second_start({"p", "vsk-ambrelin://email/send-email?file_name=%20notes.txt&to=ann,%20bob&subject=Hi&body=Hello"});
  const auto saved = platform::canonical(tmp_).value() / "vsk-ambrelin" / "notes.txt";
  EXPECT_THAT(lines.out, HasSubstr("Canonical path: Ok(" + debug_path(saved) + ")\n"));
  EXPECT_THAT(lines.out, HasSubstr("Deep link handled successfully: Opened draft email with attachment: notes.txt\n"));
  EXPECT_EQ(testing::read_all(saved), "");  // no file_data: an empty file
  const auto draft = desktop_.last_opened();
  EXPECT_THAT(draft, HasSubstr("\r\nTo: ann, bob\r\nSubject: Hi\r\n"));
  EXPECT_THAT(draft, HasSubstr("\r\n\r\nHello\r\n\r\n"));
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(tmp_)));
}

TEST_F(DeepLinks, ChunkedTransfersCompleteFromLinksInAnyOrder) {
  const auto job = PRINT_JOB_COUNTER.load();
  const std::string print = "vsk-ambrelin://print/print-pdf-chunk?transfer_id=p1&total_chunks=3&file_name=c.pdf";
  second_start({"p", print + "&chunk_index=2&chunk_data=LTE%3D"});
  second_start({"p", print + "&chunk_index=0&chunk_data=JVBE"});
  EXPECT_THAT(desktop_.printed(), IsEmpty());
  const auto lines = second_start({"p", print + "&chunk_index=1&chunk_data=Ri0x"});
  EXPECT_THAT(lines.out, HasSubstr("Chunk 3/3 received for transfer p1\n"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(job_pdf(job, "c.pdf")));
  EXPECT_EQ(testing::read_all(job_pdf(job, "c.pdf")), "%PDF-1-1");

  const std::string email = "vsk-ambrelin://email/send-email-chunk?transfer_id=e1&total_chunks=3";
  second_start({"p", email + "&chunk_index=1&chunk_data=YmNk&to=ann&file_name=d.txt"});
  second_start({"p", email + "&chunk_index=2&chunk_data=ZQ%3D%3D"});
  EXPECT_THAT(second_start({"p", email + "&chunk_index=0&chunk_data=YWJj"}).out,
              HasSubstr("Deep link handled successfully: Opened draft email with attachment: d.txt\n"));
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / "d.txt"), "abcbcde");
  EXPECT_THAT(desktop_.opened(), ElementsAre(testing::IsDraftUnder(tmp_)));
}

}  // namespace
}  // namespace ambrelin
