// The Linux layer on the real system: registration files, the instance lock and socket on the
// main loop, threads, and lp and xdg-open as stubs on PATH.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "core/email.h"
#include "core/print.h"
#include "core/single_instance.h"
#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;

constexpr std::string_view kPdf = "JVBERi0=";  // "%PDF-"
constexpr std::string_view kRefusal =
    "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
    "support are configured.";

const platform::SchemeRegistration kRegistration{"vsk-ambrelin", "URL:com.veltrasko.ambrelin protocol",
                                                 "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe",
                                                 "com.veltrasko.ambrelin"};

class StartupPlatform : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const auto dir = tmp_ / name;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      ::setenv(name, dir.c_str(), 1);
    }
  }
  void TearDown() override {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    TempDirTest::TearDown();
  }
};

TEST_F(StartupPlatform, RegistersTheSchemeForTheUserAndAgain) {
  auto r = kRegistration;
  r.program_path = "/opt/ambrelin/veltrasko-ambrelin";
  ASSERT_TRUE(platform::register_url_scheme(r));
  r.program_path = "/moved/veltrasko-ambrelin";
  ASSERT_TRUE(platform::register_url_scheme(r));
  EXPECT_EQ(testing::read_all(tmp_ / "XDG_DATA_HOME" / "applications" / "com.veltrasko.ambrelin.desktop"),
            platform::desktop_entry(r));
  EXPECT_EQ(testing::read_all(tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n");
}

TEST_F(StartupPlatform, ARefusedRegistrationReportsTheFirstFailingStep) {
  std::ofstream(tmp_ / "XDG_DATA_HOME" / "applications") << "a file where the folder goes";
  auto result = platform::register_url_scheme(kRegistration);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list"));
}

TEST_F(StartupPlatform, OneProcessClaimsTheInstance) {
  EXPECT_EQ(platform::claim_instance("test"), Result<platform::InstanceClaim>(platform::InstanceClaim::first));
  // A second claim in this process counts like another process: the lock is per open file.
  EXPECT_EQ(platform::claim_instance("test"), Result<platform::InstanceClaim>(platform::InstanceClaim::later));
}

// Runs the main context until `done` or five seconds have passed.
void iterate_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(StartupPlatform, ALaterStartIsAnsweredByTheRunningInstancesLoop) {
  std::vector<LaterStart> received;
  ASSERT_TRUE(platform::serve_hand_overs("test", [&](std::uint64_t id, std::string_view data) {
    if (id != kHandOverIdentifier) return std::uint64_t{7};
    received.push_back(decode_hand_over(data));
    return std::uint64_t{1};
  }));
  const LaterStart sent{"/home/ann", {"/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1|2"}};
  std::atomic<int> answers = 0;
  std::uint64_t answer = 0, other = 0;
  std::thread later([&] {
    answer = platform::hand_over("test", kHandOverIdentifier, encode_hand_over(sent)).value_or(0);
    other = platform::hand_over("test", 99, "").value_or(0);
    answers = 2;
  });
  iterate_until([&] { return answers == 2; });
  later.join();
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(other, 7u);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].cwd, "/home/ann");
  EXPECT_THAT(received[0].args, ElementsAre("/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1", "2"));
}

// Idle and trickling peers wait on the loop beside the later start; none of them holds it up.
TEST_F(StartupPlatform, IdlePeersDelayNobody) {
  int handled = 0;
  ASSERT_TRUE(platform::serve_hand_overs("test", [&](std::uint64_t, std::string_view) {
    ++handled;
    return std::uint64_t{1};
  }));
  const auto socket_path = tmp_ / "XDG_RUNTIME_DIR" / "test-siw";
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    if (i % 2) {
      ASSERT_EQ(::send(fd, "\x06\x06", 2, 0), 2);  // the start of a header, then nothing
    }
    idle.push_back(fd);
  }
  std::atomic<bool> done = false;
  std::uint64_t answer = 0;
  const auto started = std::chrono::steady_clock::now();
  std::thread later([&] {
    answer = platform::hand_over("test", kHandOverIdentifier, encode_hand_over({"/", {"p"}})).value_or(0);
    done = true;
  });
  iterate_until([&] { return done.load(); });
  later.join();
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(handled, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  for (int fd : idle) ::close(fd);
}

TEST_F(StartupPlatform, NobodyServingIsAnError) {
  EXPECT_FALSE(platform::hand_over("nobody", kHandOverIdentifier, "x"));
}

TEST(ThreadWithStack, RunsTheBodyOnAThreadOfThatStackAndPassesFailuresOn) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  ASSERT_TRUE(platform::run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran_on = std::this_thread::get_id();
  }));
  EXPECT_GE(stack, 8u << 20);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_THROW((void)platform::run_on_thread_with_stack(1u << 20, [] { throw std::runtime_error("broken"); }),
               std::runtime_error);
}

// The system's own desktop, with a stub lp on PATH in place of CUPS.
class SystemDesktopTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    std::filesystem::create_directories(tmp_ / "bin");
  }
  std::filesystem::path write(std::string_view name, std::string_view content) {
    const auto path = tmp_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  platform::SystemDesktop desktop_;
  AppHandle app_{testing::borrow(desktop_)};
};

TEST_F(SystemDesktopTest, HandsTheFileToLpAndWaitsForItsAnswer) {
  testing::write_script(tmp_ / "bin" / "lp", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/lp.args\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto job = PRINT_JOB_COUNTER.load();
  auto result = print_pdf(app_, kPdf, "a b.pdf");
  const auto pdf = testing::print_job_dir(tmp_, job) / "a b.pdf";
  EXPECT_EQ(result, Outcome("Sent '" + pdf.string() + "' to the default printer"));
  EXPECT_EQ(testing::read_all(tmp_ / "bin" / "lp.args"), "--\n" + pdf.string() + "\n");
}

TEST_F(SystemDesktopTest, ARefusingOrMissingLpIsTheShellsRefusal) {
  testing::write_script(tmp_ / "bin" / "lp", "echo 'lp: Error - no default destination available.' >&2; exit 1\n");
  {
    testing::PathPrefix path(tmp_ / "bin");
    EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  }
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  ::setenv("PATH", saved.c_str(), 1);
}

// The system's own desktop, with a stub xdg-open on PATH in place of the mail program.
TEST_F(SystemDesktopTest, OpensTheDraftWithXdgOpen) {
  std::filesystem::create_directories(tmp_ / "bin");
  testing::write_script(tmp_ / "bin" / "xdg-open", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.tmp\"; mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto file = write("a.txt", "x");
  ASSERT_EQ(open_outlook_with_attachment(desktop_, file.string(), {}, "", ""), Outcome("Opened draft email with attachment: a.txt"));
  for (int i = 0; i < 500 && !std::filesystem::exists(tmp_ / "bin" / "args"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(testing::read_all(tmp_ / "bin" / "args"), (tmp_ / "outlook_draft.eml").string() + "\n");
}

TEST_F(SystemDesktopTest, AMissingXdgOpenIsAFailureToOpen) {
  const auto file = write("a.txt", "x");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  EXPECT_EQ(open_outlook_with_attachment(desktop_, file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ambrelin
