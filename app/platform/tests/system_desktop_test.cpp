// The system's own desktop under the document actions: the system's error texts, and the names
// its file system takes or refuses. The core's own texts are the core's tests, on the fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/email.h"
#include "core/payload.h"
#include "core/print.h"
#include "platform/platform.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::EndsWith;

// tmp_ comes from TempDirTest, and the app is wired to the recording desktop and console.
class SystemDesktopErrors : public testing::TempDirTest {
 protected:
  // This names the folder of the next print job, so it has to be read before the print_pdf it
  // describes.
  std::filesystem::path job_dir() const { return testing::print_job_dir(tmp_, app_.state<PrintJobCounter>().peek()); }
  testing::RecordingDesktop desktop_;
  testing::RecordingConsole console_;
  // Declared after desktop_ and console_, so both exist before the app borrows them.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

TEST_F(SystemDesktopErrors, AreTheSystemsOwnTexts) {
  // These are the running system's own message texts, so the expectations hold on each platform.
  const auto& errors = testing::system_errors();
  const std::string missing = (tmp_ / "missing" / "out.pdf").string();
  EXPECT_EQ(save_base64_file(desktop_, "JVBERi0=", missing).error(),
            "Failed to write file to " + missing + ": " + errors.missing_folder);
  // A plain file where the app's folder belongs makes the setup of the temporary folder fail.
  std::ofstream(tmp_ / "vsk-ambrelin") << "";
  EXPECT_EQ(print_pdf(app_, "JVBERi0=", "a.pdf").error(), "Failed to set up temp directory: " + errors.file_in_the_way);
  std::filesystem::remove(tmp_ / "vsk-ambrelin");
  std::filesystem::create_directories(tmp_ / "vsk-ambrelin");
  // The app's folder now exists, but a file blocks the print-jobs folder.
  std::ofstream(tmp_ / "vsk-ambrelin" / "print-jobs") << "";
  EXPECT_EQ(print_pdf(app_, "JVBERi0=", "a.pdf").error(),
            "Failed to create print job directory: " + errors.file_in_the_way);
  std::filesystem::remove(tmp_ / "vsk-ambrelin" / "print-jobs");
  // A folder named like the document blocks its write, and the error ends with the quoted path and
  // the text.
  std::filesystem::create_directories(job_dir() / "a.pdf");
  EXPECT_THAT(print_pdf(app_, "JVBERi0=", "a.pdf").error(), EndsWith("': " + errors.folder_in_the_way));
  EXPECT_EQ(open_outlook_with_attachment(app_, (tmp_ / "none.txt").string(), {}, "", "").error(),
            "Failed to read file: " + errors.not_found);
}

// A name the file system refuses leaves its job folder empty and no attachment; the longest it
// takes is printed and attached.
TEST_F(SystemDesktopErrors, TheLongestNameIsTakenAndALongerOneLeavesNothing) {
  const auto& errors = testing::system_errors();
  // This is 251 + 4 = 255 characters, and "n" + longest is 256, one past what the file system
  // takes.
  const std::string longest = std::string(251, 'n') + ".pdf";
  auto job = job_dir();
  EXPECT_THAT(print_pdf(app_, "JVBERi0=", "n" + longest).error(), EndsWith("': " + errors.name_too_long));
  // The job folder was made before the name was refused, and it stays empty.
  EXPECT_TRUE(std::filesystem::is_directory(job));
  EXPECT_TRUE(std::filesystem::is_empty(job));
  EmailRequest request{"", "", "n" + longest, decode_base64_payload("QQ=="), {}};
  EXPECT_EQ(handle_email_payload(app_, request).error(), "Failed to write email attachment: " + errors.name_too_long);
#ifdef _WIN32
  // On Windows only the refused-name half above runs.
  GTEST_SKIP() << "under Wine a path with a name of 255 characters has no final path (ERROR_MORE_DATA)";
#endif
  // This is read again because it must name the folder of the job printed next.
  job = job_dir();
  EXPECT_TRUE(print_pdf(app_, "JVBERi0=", longest));
  EXPECT_EQ(testing::read_all(job / longest), "%PDF-");
  EmailRequest fits{"", "", longest, decode_base64_payload("QQ=="), {}};
  EXPECT_EQ(handle_email_payload(app_, fits), Outcome("Opened draft email with attachment: " + longest));
  // The attachment lands directly in the app's folder under tmp_.
  EXPECT_EQ(testing::read_all(tmp_ / "vsk-ambrelin" / longest), "A");
}

}  // namespace
}  // namespace ambrelin
