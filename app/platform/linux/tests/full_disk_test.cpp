// Runs only on a small file system of its own (1 MiB), which full_disk.sh beside this file mounts
// in a private mount namespace, setting AMBRELIN_SMALL_TMPFS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.h"
#include "core/email.h"
#include "core/payload.h"
#include "core/print.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

// Builds the base64 of a PDF of exactly `size` bytes: the five header bytes plus `size - 5`
// filler, so `size` must be at least 5 or the subtraction wraps. For 2 << 20 the decoded file is 2
// MiB, twice the whole file system.
std::string pdf_base64(std::size_t size) {
  std::string out;
  base64_encode_append(out, "%PDF-" + std::string(size - 5, 'x'));
  return out;
}

// Only files count: empty job or draft folders are allowed to stay behind, so they are left out of
// the list.
std::vector<std::filesystem::path> files_under(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
    if (!entry.is_directory()) files.push_back(entry.path());
  return files;
}

class FullDisk : public testing::TempDirTest {
 protected:
  void SetUp() override {
    // Skipping before the base setup means no temporary folder is made when the variable is
    // absent.
    if (!std::getenv("AMBRELIN_SMALL_TMPFS")) GTEST_SKIP() << "needs the small file system of full_disk.sh";
    TempDirTest::SetUp();
  }
  // Only the attachment's name and decoded bytes are set; the Outcome carries either success or
  // the error text compared below.
  Outcome draft(std::size_t size) {
    const std::string payload = pdf_base64(size);
    EmailRequest request{"", "", "doc.pdf", decode_base64_payload(payload), {}};
    return handle_email_payload(app_, request);
  }
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(FullDisk, AFailedPrintLeavesOnlyItsEmptyJobFolderAndTheNextOneWorks) {
  const auto job = app_.state<PrintJobCounter>().peek();
  EXPECT_THAT(print_pdf(app_, pdf_base64(2 << 20), "big.pdf").error(),
              ::testing::EndsWith("big.pdf': No space left on device (os error 28)"));
  EXPECT_TRUE(std::filesystem::is_directory(testing::print_job_dir(tmp_, job)));
  EXPECT_THAT(files_under(tmp_), ::testing::IsEmpty());
  // 100 << 10 is 100 KiB, which fits only if the failed 2 MiB file was removed.
  EXPECT_TRUE(print_pdf(app_, pdf_base64(100 << 10), "small.pdf"));
  EXPECT_EQ(desktop_.printed().size(), 1u);
}

TEST_F(FullDisk, AFailedDraftLeavesNothingButItsAttachmentAndTheNextOneWorks) {
  EXPECT_EQ(draft(2 << 20).error(), "Failed to write email attachment: No space left on device (os error 28)");
  EXPECT_THAT(files_under(tmp_), ::testing::IsEmpty());
  // The attachment fits; the draft, a third larger, does not.
  EXPECT_EQ(draft(600 << 10).error(), "Failed to write EML content: No space left on device (os error 28)");
  // After the second failure the attachment alone stays on disk; the half-written draft is gone.
  EXPECT_THAT(files_under(tmp_), ::testing::ElementsAre(tmp_ / "vsk-ambrelin" / "doc.pdf"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_ / "vsk-ambrelin" / "drafts"));
  // A 10 KiB draft fits only if both earlier failures gave their space back.
  EXPECT_TRUE(draft(10 << 10));
  EXPECT_THAT(desktop_.opened(), ::testing::ElementsAre(testing::IsDraftUnder(tmp_)));
}

}  // namespace
}  // namespace ambrelin
