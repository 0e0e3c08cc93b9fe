/*
 * Tests print_pdf and handle_print_payload: each accepted job takes the next number from the
 * shared PRINT_JOB_COUNTER, writes the decoded PDF into that job's own folder and hands the path
 * to the desktop to print. PrintPdf records those hand-offs in RecordingDesktop and lets a test
 * choose the print result, while SystemPrint puts a stub lp first on PATH. Tests read the counter
 * before acting instead of assuming a start value, because every print in the process advances it.
 */
#include "print.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <fstream>
#include <thread>

#include "support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kPdf = "JVBERi0=";  // "%PDF-"
const std::string kPdfDoc = "JVBERi0xLjQKJcfs";  // "%PDF-1.4\n%..."
// The refusal text for a desktop print result of 31, as ReportsTheShellsRefusal sets it.
constexpr std::string_view kRefusal =
    "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
    "support are configured.";

class PrintPdf : public testing::TempDirTest {
 protected:
  // The folder of one job number, laid out by the shared test support.
  std::filesystem::path job_dir(std::uint64_t job) const { return testing::print_job_dir(tmp_, job); }
  AppHandle app_;
  testing::RecordingDesktop desktop_;
};

TEST_F(PrintPdf, WritesEachJobIntoItsOwnFolderAndHandsItToTheShell) {
  const auto first = PRINT_JOB_COUNTER.load();
  const auto pdf = job_dir(first) / "invoice.PDF";
  // The name is trimmed and the data: URL prefix stripped, and the outcome quotes the full path of
  // the written PDF.
  EXPECT_EQ(print_pdf(app_, "data:application/pdf;base64," + kPdfDoc, "  invoice.PDF "),
            Outcome("Sent '" + pdf.string() + "' to the default printer"));
  // The written bytes are the decoded payload, non-ASCII bytes included.
  EXPECT_EQ(testing::read_all(pdf), "%PDF-1.4\n%\xC7\xEC");
  // The next job gets the next number and a folder of its own.
  EXPECT_EQ(print_pdf(app_, kPdf, "b.pdf"), Outcome("Sent '" + (job_dir(first + 1) / "b.pdf").string() + "' to the default printer"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(pdf, job_dir(first + 1) / "b.pdf"));
}

TEST_F(PrintPdf, AJobThatFailsAfterTakingItsNumberLeavesAGap) {
  const auto first = PRINT_JOB_COUNTER.load();
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  // A folder in place of the file makes the write fail after the number was taken.
  std::filesystem::create_directories(job_dir(first + 1) / "a.pdf");
  EXPECT_THAT(print_pdf(app_, kPdf, "a.pdf").error(),
              ::testing::StartsWith("Failed to write PDF to '" + (job_dir(first + 1) / "a.pdf").string() + "': Is a directory (os error 21)"));
  // The failed job still used number first + 1, so the next success is first + 2 and the printed
  // folders skip one.
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  EXPECT_THAT(desktop_.printed(), ElementsAre(job_dir(first) / "a.pdf", job_dir(first + 2) / "a.pdf"));
}

// A name the system refuses leaves no empty job folder; the longest name it takes is printed.
TEST_F(PrintPdf, AFailedWriteLeavesNothingBehind) {
  struct Case { std::string name, error; };
  const std::string longest = std::string(251, 'n') + ".pdf";
  // An embedded NUL (7 characters counting it) and a 256-character name each fail the write with
  // the system's error.
  const Case cases[] = {
      {std::string("a\0b.pdf", 7), "Invalid argument (os error 22)"},
      {"n" + longest, "File name too long (os error 36)"},
  };
  for (const auto& c : cases) {
    const auto job = PRINT_JOB_COUNTER.load();
    EXPECT_THAT(print_pdf(app_, kPdf, c.name).error(), ::testing::EndsWith("': " + c.error)) << c.error;
    // When the write fails, no folder remains at the job number it took.
    EXPECT_FALSE(std::filesystem::exists(job_dir(job))) << c.error;
  }
  const auto job = PRINT_JOB_COUNTER.load();
  // 255 characters still print.
  EXPECT_TRUE(print_pdf(app_, kPdf, longest));
  EXPECT_EQ(testing::read_all(job_dir(job) / longest), "%PDF-");
}

TEST_F(PrintPdf, ReusesAFolderLeftByAnEarlierProcessAndReplacesTheFile) {
  const auto job = PRINT_JOB_COUNTER.load();
  // A folder and a longer file under this job number are planted first.
  std::filesystem::create_directories(job_dir(job));
  std::ofstream(job_dir(job) / "a.pdf") << "an older and longer document";
  ASSERT_TRUE(print_pdf(app_, kPdf, "a.pdf"));
  // None of the older text remains; the shorter PDF leaves no tail of the longer content.
  EXPECT_EQ(testing::read_all(job_dir(job) / "a.pdf"), "%PDF-");
}

TEST_F(PrintPdf, RefusesBadInputInOrderAndTakesNoNumber) {
  struct Case { std::string_view payload, name, error; };
  // Checks run in this order: plain name, .pdf extension, decoding, then the bytes must start with
  // "%PDF-" in that exact case, so "%PDF" and "%pdf-" both fail. An empty payload reaches only the
  // last check.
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
  // Validation finishes before a job number is taken.
  EXPECT_EQ(PRINT_JOB_COUNTER.load(), before);
  EXPECT_THAT(desktop_.printed(), IsEmpty());
}

TEST_F(PrintPdf, ReportsTheShellsRefusal) {
  // The desktop's print result goes into the message, and a value outside the known ones, such as
  // -5, still appears verbatim.
  desktop_.print_result = 31;
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  desktop_.print_result = -5;
  EXPECT_THAT(print_pdf(app_, kPdf, "a.pdf").error(), ::testing::HasSubstr("(ShellExecuteW error -5)"));
}

TEST_F(PrintPdf, FailsWhenTheTemporaryFolderCannotBeMade) {
  // A plain file where the vsk-ambrelin folder goes.
  std::ofstream(tmp_ / "vsk-ambrelin") << "";
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), "Failed to set up temp directory: Not a directory (os error 20)");
}

TEST_F(PrintPdf, FailsWhenTheJobFolderCannotBeMade) {
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin");
  // The parent exists, but print-jobs is a file.
  std::ofstream(tmp_ / "vsk-ambrelin" / "print-jobs") << "";
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), "Failed to create print job directory: Not a directory (os error 20)");
}

TEST_F(PrintPdf, BodyKeysAreTestedBeforePrinting) {
  struct Case { std::string_view body, error; };
  // file_name is checked before pdf_base64, and bodies that aren't objects fail on file_name;
  // after the loop, an extra key does not stop an otherwise valid body.
  const Case cases[] = {
      {R"({"file_name":"","pdf_base64":"JVBERi0="})", "missing or invalid 'file_name'"},
      {R"({"pdf_base64":"JVBERi0="})", "missing or invalid 'file_name'"},
      {R"({"file_name":"a.pdf","pdf_base64":5})", "missing or invalid 'pdf_base64'"},
      {R"({"file_name":"a.pdf","pdf_base64":""})", "missing or invalid 'pdf_base64'"},
      {R"(["a.pdf","JVBERi0="])", "missing or invalid 'file_name'"},
      {R"("a.pdf")", "missing or invalid 'file_name'"},
      {R"({"file_name":"   ","pdf_base64":"JVBERi0="})", "file_name must be a plain file name without a path"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_print_payload(app_, boost::json::parse(c.body)).error(), c.error) << c.body;
  EXPECT_TRUE(handle_print_payload(app_, boost::json::parse(R"({"file_name":"a.pdf","pdf_base64":"JVBERi0=","x":1})")));
}

// The system's own desktop, with a stub lp on PATH in place of CUPS.
class SystemPrint : public testing::TempDirTest {
 protected:
  // Only bin is made here; each test writes its own lp and puts bin first on PATH.
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(tmp_ / "bin");
  }
  AppHandle app_;
};

TEST_F(SystemPrint, HandsTheFileToLpAndWaitsForItsAnswer) {
  // The stub writes each argument on its own line into lp.args next to itself.
  testing::write_script(tmp_ / "bin" / "lp", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/lp.args\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto job = PRINT_JOB_COUNTER.load();
  auto result = print_pdf(app_, kPdf, "a b.pdf");
  const auto pdf = testing::print_job_dir(tmp_, job) / "a b.pdf";
  EXPECT_EQ(result, Outcome("Sent '" + pdf.string() + "' to the default printer"));
  // lp gets "--" and then the path as one argument, space included. The args file exists when
  // print_pdf returns, so lp was waited for.
  EXPECT_EQ(testing::read_all(tmp_ / "bin" / "lp.args"), "--\n" + pdf.string() + "\n");
}

// lp that does not answer: the print is refused after a few seconds, and lp is reaped once it ends.
TEST_F(SystemPrint, AnLpThatHangsIsRefusedInTimeAndReapedLater) {
  // exec makes the recorded pid that of the sleep itself, so the pid lives for 7 seconds.
  testing::write_script(tmp_ / "bin" / "lp", "echo $$ > \"$(dirname \"$0\")/lp.pid\"; exec sleep 7\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(),
            "Windows could not print the PDF (ShellExecuteW error 28). Ensure a default printer and a PDF reader with "
            "print support are configured.");
  // The refusal comes before lp would end.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
  // Drops echo's trailing newline to name the /proc entry of that pid.
  const auto proc = "/proc/" + testing::read_all(tmp_ / "bin" / "lp.pid").substr(0, testing::read_all(tmp_ / "bin" / "lp.pid").size() - 1);
  ASSERT_TRUE(std::filesystem::exists(proc)) << "lp ended before the print was refused";
  // A finished but unreaped child keeps its /proc entry, so the entry vanishing within 15 s (1500
  // × 10 ms) shows it was reaped.
  for (int i = 0; i < 1500 && std::filesystem::exists(proc); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "lp was not reaped";
}

TEST_F(SystemPrint, ARefusingOrMissingLpIsTheShellsRefusal) {
  testing::write_script(tmp_ / "bin" / "lp", "echo 'lp: Error - no default destination available.' >&2; exit 1\n");
  {
    testing::PathPrefix path(tmp_ / "bin");
    // An lp that exits with 1 gives the same refusal as result 31.
    EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  }
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  // With PATH on a folder that has no lp, a missing lp gives that refusal too.
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ambrelin
