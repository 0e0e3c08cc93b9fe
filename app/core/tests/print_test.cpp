/*
 * Tests print_pdf on a FakeDesktop and a RecordingConsole. The name and payload are checked first,
 * then a job number is taken from the app's PrintJobCounter. The PDF is written into its own
 * numbered folder and its path handed to the desktop's print call. The tests pin each error text,
 * which failures consume a number, and the order of jobs printed.
 */
#include "core/print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_desktop.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using testing::fake_error_text;
using testing::fake_path;
using testing::FakeDesktop;
using testing::FakeError;
using ::testing::IsEmpty;

// Decodes to five bytes, too few for kPdfDoc's header checks to matter.
constexpr const char* kPdf = "JVBERi0=";         // "%PDF-"
const std::string kPdfDoc = "JVBERi0xLjQKJcfs";  // "%PDF-1.4\n%..."
constexpr std::string_view kRefusal =
    "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
    "support are configured.";

class PrintPdf : public ::testing::Test {
 protected:
  // The folder of job number job under the fake temp root.
  static std::filesystem::path job_dir(std::uint64_t job) {
    return fake_path("/tmp/vsk-ambrelin/print-jobs/7-" + std::to_string(job));
  }
  // peek reads the next job number without taking it.
  std::uint64_t next_job() { return app_.state<PrintJobCounter>().peek(); }

  FakeDesktop desktop_;
  testing::RecordingConsole console_;
  // Borrows desktop_ and console_, so they must stay declared before app_ to be built first.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(PrintPdf, WritesEachJobIntoItsOwnFolderAndHandsItToTheShell) {
  const auto pdf = job_dir(0) / "invoice.PDF";
  // The name is trimmed but keeps its case, and the first job is number 0.
  EXPECT_EQ(print_pdf(app_, "data:application/pdf;base64," + kPdfDoc, "  invoice.PDF "),
            Outcome("Sent '" + pdf.string() + "' to the default printer"));
  EXPECT_EQ(desktop_.file(pdf), "%PDF-1.4\n%\xC7\xEC");
  EXPECT_EQ(print_pdf(app_, kPdf, "b.pdf"),
            Outcome("Sent '" + (job_dir(1) / "b.pdf").string() + "' to the default printer"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(pdf, job_dir(1) / "b.pdf"));
}

TEST_F(PrintPdf, AJobThatFailsAfterTakingItsNumberLeavesAGap) {
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  desktop_.fail(FakeDesktop::Op::write, job_dir(1) / "a.pdf", FakeError::no_space);
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), "Failed to write PDF to '" + (job_dir(1) / "a.pdf").string() +
                                                        "': " + fake_error_text(FakeError::no_space));
  // The failed write leaves no part of the document; its job folder stays, empty.
  EXPECT_TRUE(desktop_.is_folder(job_dir(1)));
  EXPECT_THAT(desktop_.names_in(job_dir(1)), IsEmpty());
  desktop_.clear_failures();
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  // The next success is job 2, so number 1 stays unused.
  EXPECT_THAT(desktop_.printed(), ElementsAre(job_dir(0) / "a.pdf", job_dir(2) / "a.pdf"));
}

TEST_F(PrintPdf, ReplacesAFileLeftInTheJobFolder) {
  // A leftover, longer file in job 0's folder is replaced outright.
  desktop_.put_file(job_dir(0) / "a.pdf", "an older and longer document");
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  EXPECT_EQ(desktop_.file(job_dir(0) / "a.pdf"), "%PDF-");
}

TEST_F(PrintPdf, RefusesBadInputInOrderAndTakesNoNumber) {
  struct Case {
    std::string_view payload, name, error;
  };
  // Rules in order: path, extension, decode, then a case-sensitive "%PDF-" start that the empty
  // document also fails.
  const Case cases[] = {
      {"QQ", "dir/a.pdf", "file_name must be a plain file name without a path"},
      {kPdf, "a.txt", "file_name must have a .pdf extension"},
      {"QQ", "a.pdf", "Decoding failed: Invalid padding"},
      {"JVBERg==", "a.pdf", "file_data is not a valid PDF payload"},  // "%PDF"
      {"JXBkZi0=", "a.pdf", "file_data is not a valid PDF payload"},  // "%pdf-"
      {"", "a.pdf", "file_data is not a valid PDF payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(print_pdf(app_, std::string(c.payload), c.name).error(), c.error) << c.name;
  // None of these failures took a number.
  EXPECT_EQ(next_job(), 0u);
  EXPECT_THAT(desktop_.printed(), IsEmpty());
}

TEST_F(PrintPdf, ReportsTheShellsRefusal) {
  desktop_.refuse_prints_with(31);
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  desktop_.refuse_prints_with(-5);
  // The code appears in the text as given, sign included.
  EXPECT_THAT(print_pdf(app_, kPdf, "a.pdf").error(), ::testing::HasSubstr("(ShellExecuteW error -5)"));
}

// Each failing step with its own text; the steps before the job folder take no number.
TEST_F(PrintPdf, FailingStepsGiveTheirOwnTexts) {
  using Op = FakeDesktop::Op;
  struct Case {
    Op op;
    std::filesystem::path path;
    std::string error;
    // next_job() after the case. The counter runs through the cases unreset, 0, 0, 1, 2: the
    // folder failure takes job 0, and the canonical step fails on job 1.
    std::uint64_t jobs_taken;
  };
  const std::string text = fake_error_text(FakeError::refused);
  const Case cases[] = {
      {Op::temp_dir, "/tmp", "Failed to set up temp directory: " + text, 0},
      {Op::create_dir, "/tmp/vsk-ambrelin", "Failed to set up temp directory: " + text, 0},
      {Op::create_dir, "/tmp/vsk-ambrelin/print-jobs", "Failed to create print job directory: " + text, 1},
      {Op::canonical, job_dir(1) / "a.pdf", "Could not resolve path '" + (job_dir(1) / "a.pdf").string() + "': " + text,
       2},
  };
  for (const auto& c : cases) {
    desktop_.fail(c.op, fake_path(c.path.generic_string()), FakeError::refused);
    EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), c.error) << c.path;
    EXPECT_EQ(next_job(), c.jobs_taken) << c.path;
    desktop_.clear_failures();
  }
  EXPECT_THAT(desktop_.printed(), IsEmpty());
}

}  // namespace
}  // namespace ambrelin
