#include "core/print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kPdf = "JVBERi0=";    // "%PDF-"
const std::string kPdfDoc = "JVBERi0xLjQKJcfs";  // "%PDF-1.4\n%..."
constexpr std::string_view kRefusal =
    "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
    "support are configured.";

class PrintPdf : public testing::TempDirTest {
 protected:
  std::filesystem::path job_dir(std::uint64_t job) const { return testing::print_job_dir(tmp_, job); }
  testing::RecordingDesktop desktop_;
  AppHandle app_{testing::borrow(desktop_)};
};

TEST_F(PrintPdf, WritesEachJobIntoItsOwnFolderAndHandsItToTheShell) {
  const auto first = PRINT_JOB_COUNTER.load();
  const auto pdf = job_dir(first) / "invoice.PDF";
  EXPECT_EQ(print_pdf(app_, "data:application/pdf;base64," + kPdfDoc, "  invoice.PDF "),
            Outcome("Sent '" + pdf.string() + "' to the default printer"));
  EXPECT_EQ(testing::read_all(pdf), "%PDF-1.4\n%\xC7\xEC");
  EXPECT_EQ(print_pdf(app_, kPdf, "b.pdf"),
            Outcome("Sent '" + (job_dir(first + 1) / "b.pdf").string() + "' to the default printer"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(pdf, job_dir(first + 1) / "b.pdf"));
}

TEST_F(PrintPdf, AJobThatFailsAfterTakingItsNumberLeavesAGap) {
  const auto first = PRINT_JOB_COUNTER.load();
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  // A folder in place of the file makes the write fail after the number was taken.
  std::filesystem::create_directories(job_dir(first + 1) / "a.pdf");
  // The write goes to the folder as the temporary folder names it, before any path is resolved.
  const auto written = tmp_ / "vsk-ambrelin" / "print-jobs" / job_dir(first + 1).filename() / "a.pdf";
  EXPECT_THAT(print_pdf(app_, kPdf, "a.pdf").error(),
              ::testing::StartsWith("Failed to write PDF to '" + written.string() +
                                    "': " + testing::system_errors().folder_in_the_way));
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(job_dir(first) / "a.pdf", job_dir(first + 2) / "a.pdf"));
}

// A name the system refuses leaves its job folder empty; the longest name it takes is printed.
TEST_F(PrintPdf, AFailedWriteLeavesAnEmptyJobFolder) {
  struct Case {
    std::string name, error;
  };
  const std::string longest = std::string(251, 'n') + ".pdf";
  const Case cases[] = {
      {std::string("a\0b.pdf", 7), "Invalid argument (os error 22)"},
      {"n" + longest, testing::system_errors().name_too_long},
  };
  for (const auto& c : cases) {
    const auto job = PRINT_JOB_COUNTER.load();
    EXPECT_THAT(print_pdf(app_, kPdf, c.name).error(), ::testing::EndsWith("': " + c.error)) << c.error;
    EXPECT_TRUE(std::filesystem::is_directory(job_dir(job))) << c.error;
    EXPECT_TRUE(std::filesystem::is_empty(job_dir(job))) << c.error;
  }
#ifdef _WIN32
  GTEST_SKIP() << "under Wine a path with a name of 255 characters has no final path (ERROR_MORE_DATA)";
#endif
  const auto job = PRINT_JOB_COUNTER.load();
  EXPECT_TRUE(print_pdf(app_, kPdf, longest));
  EXPECT_EQ(testing::read_all(job_dir(job) / longest), "%PDF-");
}

TEST_F(PrintPdf, ReusesAFolderLeftByAnEarlierProcessAndReplacesTheFile) {
  const auto job = PRINT_JOB_COUNTER.load();
  std::filesystem::create_directories(job_dir(job));
  std::ofstream(job_dir(job) / "a.pdf") << "an older and longer document";
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  EXPECT_EQ(testing::read_all(job_dir(job) / "a.pdf"), "%PDF-");
}

TEST_F(PrintPdf, RefusesBadInputInOrderAndTakesNoNumber) {
  struct Case {
    std::string_view payload, name, error;
  };
  const Case cases[] = {
      {"QQ", "dir/a.pdf", "file_name must be a plain file name without a path"},
      {kPdf, "a.txt", "file_name must have a .pdf extension"},
      {"QQ", "a.pdf", "Decoding failed: Invalid padding"},
      {"JVBERg==", "a.pdf", "file_data is not a valid PDF payload"},  // "%PDF"
      {"JXBkZi0=", "a.pdf", "file_data is not a valid PDF payload"},  // "%pdf-"
      {"", "a.pdf", "file_data is not a valid PDF payload"},
  };
  const auto before = PRINT_JOB_COUNTER.load();
  for (const auto& c : cases) EXPECT_EQ(print_pdf(app_, c.payload, c.name).error(), c.error) << c.name;
  EXPECT_EQ(PRINT_JOB_COUNTER.load(), before);
  EXPECT_THAT(desktop_.printed(), IsEmpty());
}

TEST_F(PrintPdf, ReportsTheShellsRefusal) {
  desktop_.refuse_prints_with(31);
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  desktop_.refuse_prints_with(-5);
  EXPECT_THAT(print_pdf(app_, kPdf, "a.pdf").error(), ::testing::HasSubstr("(ShellExecuteW error -5)"));
}

TEST_F(PrintPdf, FailsWhenTheTemporaryFolderCannotBeMade) {
  std::ofstream(tmp_ / "vsk-ambrelin") << "";
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(),
            "Failed to set up temp directory: " + testing::system_errors().file_in_the_way);
}

TEST_F(PrintPdf, FailsWhenTheJobFolderCannotBeMade) {
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin");
  std::ofstream(tmp_ / "vsk-ambrelin" / "print-jobs") << "";
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(),
            "Failed to create print job directory: " + testing::system_errors().file_in_the_way);
}

}  // namespace
}  // namespace ambrelin
