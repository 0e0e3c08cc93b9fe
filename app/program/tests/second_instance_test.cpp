/*
 * Checks that handle_second_instance, given the argument list of a later launch, writes the whole
 * list to the console's output. It takes only the entry after the program as the link, and reports
 * either the link's outcome or the reason there is none on the error lines. The fixture builds one
 * application over a fake desktop and a recording console, so each case's lines and the printed
 * jobs can be read back.
 */
#include "program/second_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_desktop.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class SecondInstance : public ::testing::Test {
 protected:
  testing::FakeDesktop desktop_;
  testing::RecordingConsole console_;
  // app_ is declared after desktop_ and console_, so both already exist when app_on borrows them,
  // because members are initialised in declaration order.
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

// The link is the argument after the program; the outcome goes to the console either way.
TEST_F(SecondInstance, TakesTheSecondArgumentAsTheLinkAndTellsItsOutcome) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out, err;
  };
  const std::string got = "Deep link received while running: ";
  // The cases are a program path alone, a second entry that is no URL, an unsupported target
  // followed by an extra argument that is echoed but never used, and a print link whose file is
  // written under a job directory.
  const Case cases[] = {
      {{"C:\\Program Files\\Ambrelin\\veltrasko-ambrelin.exe"},
       {got + "[\"C:\\\\Program Files\\\\Ambrelin\\\\veltrasko-ambrelin.exe\"]"},
       {"No valid URL found in argv"}},
      {{"p", "not a url"}, {got + "[\"p\", \"not a url\"]"}, {"No valid URL found in argv"}},
      {{"p", "vsk-ambrelin://email", "ignored"},
       {got + "[\"p\", \"vsk-ambrelin://email\", \"ignored\"]", "Handling deep link: vsk-ambrelin://email"},
       {"Error handling deep link: Unsupported deep link target: email"}},
      {{"p", "vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0="},
       {got + "[\"p\", \"vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0=\"]",
        "Handling deep link: vsk-ambrelin://print/print-pdf",
        "Deep link handled successfully: Sent '" +
            (testing::fake_path("/tmp/vsk-ambrelin/print-jobs/7-0") / "a.pdf").string() + "' to the default printer"},
       {}},
  };
  for (const auto& c : cases) {
    // Clearing the console per case lets each expectation see only that call's lines; the
    // desktop's print record is not cleared.
    console_.clear();
    handle_second_instance(app_, c.args, "/home/ann");
    EXPECT_EQ(console_.out_lines(), c.out) << c.args.back();
    EXPECT_EQ(console_.err_lines(), c.err) << c.args.back();
  }
  // The print count covers all four cases, and only the print link reaches the printer, so exactly
  // one job is expected.
  EXPECT_EQ(desktop_.printed().size(), 1u);
}

}  // namespace
}  // namespace ambrelin
