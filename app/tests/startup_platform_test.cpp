/*
 * Tests the platform layer used at startup: building URL-scheme registrations (registry values, a
 * desktop entry, the default-handler list), single-instance locking, handing a later start's
 * working directory and arguments to the running instance, and running code on a thread with a
 * chosen stack. Pure text builders are checked directly. The StartupPlatform fixture points the
 * XDG data, config and runtime folders into the test's temporary folder, so registration, gio
 * launching, the lock and the endpoint touch only that folder.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "single_instance.h"
#include "support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;

// Shared registration of scheme, description, Windows program path and desktop id; tests copy it
// and change only program_path.
const platform::SchemeRegistration kRegistration{"vsk-ambrelin", "URL:com.veltrasko.ambrelin protocol",
                                                 "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe",
                                                 "com.veltrasko.ambrelin.desktop"};

TEST(SchemeRegistration, WritesTheFourRegistryValuesInOrder) {
  const auto steps = platform::registry_steps(kRegistration);
  ASSERT_EQ(steps.size(), 4u);
  const std::string exe = "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe";
  // Expected key, value name and data per step: the scheme key's default value, the empty "URL
  // Protocol" marker, the icon as the program's first resource, and an open command that quotes
  // both the program and the link.
  const std::vector<std::array<std::string, 3>> want = {
      {"Software\\Classes\\vsk-ambrelin", "", "URL:com.veltrasko.ambrelin protocol"},
      {"Software\\Classes\\vsk-ambrelin", "URL Protocol", ""},
      {"Software\\Classes\\vsk-ambrelin\\DefaultIcon", "", exe + ",0"},
      {"Software\\Classes\\vsk-ambrelin\\shell\\open\\command", "", "\"" + exe + "\" \"%1\""},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(steps[i].key, want[i][0]) << i;
    EXPECT_EQ(steps[i].value_name, want[i][1]) << i;
    EXPECT_EQ(steps[i].data, want[i][2]) << i;
  }
}

TEST(SchemeRegistration, TheDesktopEntryQuotesAnyProgramPath) {
  auto r = kRegistration;
  r.program_path = "/opt/a b/$x`y\"z\\w/veltrasko-ambrelin";
  EXPECT_EQ(platform::desktop_entry(r),
            "[Desktop Entry]\nType=Application\nName=URL:com.veltrasko.ambrelin protocol\n"
            "Exec=\"/opt/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w/veltrasko-ambrelin\" %u\n"
            "Icon=/opt/a b/$x`y\"z\\\\w/veltrasko-ambrelin\n"
            "MimeType=x-scheme-handler/vsk-ambrelin;\nNoDisplay=true\nTerminal=false\n");
  // GLib looks for the first word as it stands, so a path with "%" is the shell's argument.
  r.program_path = "/opt/100%/veltrasko-ambrelin";
  // The "%" in the path is doubled to "%%", while %u stays the one place the link goes.
  EXPECT_THAT(platform::desktop_entry(r),
              ::testing::HasSubstr("\nExec=sh -c \"exec \\\\\"\\\\$0\\\\\" \\\\\"\\\\$@\\\\\"\" "
                                   "\"/opt/100%%/veltrasko-ambrelin\" %u\n"));
}

TEST(SchemeRegistration, TheDefaultHandlerIsSetAndTheRestKept) {
  struct Case { std::string before, after; };
  const std::string entry = "x-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n";
  // Cases: no list yet; a list without the section, which is appended after a blank line; a
  // section with other entries, where the entry joins its end ahead of the next section; and an
  // old entry for the scheme with spaces round "=", which is replaced while a key that only starts
  // the same is kept.
  const Case cases[] = {
      {"", "[Default Applications]\n" + entry},
      {"[Added Associations]\ntext/plain=a.desktop\n",
       "[Added Associations]\ntext/plain=a.desktop\n\n[Default Applications]\n" + entry},
      {"[Default Applications]\ntext/html=b.desktop\n[Other]\nx=y\n",
       "[Default Applications]\ntext/html=b.desktop\n" + entry + "[Other]\nx=y\n"},
      {"[Default Applications]\nx-scheme-handler/vsk-ambrelin = old.desktop\nx-scheme-handler/vsk-ambrelin-2=c.desktop\n",
       "[Default Applications]\n" + entry + "x-scheme-handler/vsk-ambrelin-2=c.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::with_default_handler(c.before, kRegistration), c.after) << c.before;
}

class StartupPlatform : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Each XDG folder is made owner-only and exported, so every path the platform derives from
    // them lies inside tmp_ and is removed with it.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const auto dir = tmp_ / name;
      std::filesystem::create_directories(dir);
      std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
      ::setenv(name, dir.c_str(), 1);
    }
  }
  void TearDown() override {
    // Unset before the base TearDown removes the folders, so no later test inherits paths to
    // deleted folders.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    TempDirTest::TearDown();
  }
};

TEST(SchemeRegistration, APlainProgramPathStandsUnquoted) {
  auto r = kRegistration;
  r.program_path = "/opt/ambrelin/veltrasko-ambrelin";
  EXPECT_THAT(platform::desktop_entry(r), ::testing::HasSubstr("\nExec=/opt/ambrelin/veltrasko-ambrelin %u\n"));
}

TEST_F(StartupPlatform, RegistersTheSchemeForTheUserAndAgain) {
  auto r = kRegistration;
  r.program_path = "/opt/ambrelin/veltrasko-ambrelin";
  // Registering twice with a moved program must leave the newest desktop entry and a single
  // handler line.
  ASSERT_TRUE(platform::register_url_scheme(r));
  r.program_path = "/moved/veltrasko-ambrelin";
  ASSERT_TRUE(platform::register_url_scheme(r));
  EXPECT_EQ(testing::read_all(tmp_ / "XDG_DATA_HOME" / "applications" / "com.veltrasko.ambrelin.desktop"),
            platform::desktop_entry(r));
  EXPECT_EQ(testing::read_all(tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list"),
            "[Default Applications]\nx-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n");
}

// GLib loads the entry and starts the program with the link, whatever the program's path holds.
TEST_F(StartupPlatform, GLibStartsTheRegisteredProgramWithTheLink) {
  // Folders with a space, and with %, ", $, ` and \, exercise each quoting branch of
  // desktop_entry.
  for (const std::string folder : {"plain", "a b", "100% \"$x`\\"}) {
    const auto program = tmp_ / folder / "veltrasko-ambrelin";
    std::filesystem::create_directories(program.parent_path());
    // The stub writes its own path and arguments one per line to args.tmp, then renames it, so
    // args appears only once complete.
    testing::write_script(program, "printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"; mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    auto r = kRegistration;
    r.program_path = program.string();
    ASSERT_TRUE(platform::register_url_scheme(r));
    const auto entry = tmp_ / "XDG_DATA_HOME" / "applications" / r.desktop_id;
    const std::string link = "vsk-ambrelin://print/print-pdf?file_name=a%20b.pdf&x=$y";
    // Single quotes keep the shell from expanding $y, so %20 and $y must reach the program exactly
    // as written.
    const std::string command = "gio launch '" + entry.string() + "' '" + link + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << folder << ": " << output;
    const auto args = program.parent_path() / "args";
    // gio may return before the program finishes; this waits up to 500 × 10 ms = 5 s for the
    // rename.
    for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_all(args), program.string() + "\n" + link + "\n") << folder;
  }
}

// Dotfile managers link the list into place; the link stays and its target is written.
TEST_F(StartupPlatform, ALinkedDefaultHandlerListIsWrittenThroughToItsTarget) {
  namespace fs = std::filesystem;
  const auto target = tmp_ / "dotfiles" / "mimeapps.list";
  fs::create_directories(target.parent_path());
  std::ofstream(target) << "[Default Applications]\ntext/html=b.desktop\n";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const auto list = tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list";
  // A relative link, resolved from the config folder into the dotfiles folder.
  fs::create_symlink("../dotfiles/mimeapps.list", list);
  ASSERT_TRUE(platform::register_url_scheme(kRegistration));
  EXPECT_TRUE(fs::is_symlink(list));
  EXPECT_EQ(testing::read_all(target),
            "[Default Applications]\ntext/html=b.desktop\nx-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n");
  // The rewrite keeps the target's owner read/write and group read mode.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  std::set<std::string> names;
  // Only the list remains beside the target, so the rewrite leaves no temporary file there.
  for (const auto& entry : fs::directory_iterator(target.parent_path())) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, std::set<std::string>{"mimeapps.list"});
}

TEST_F(StartupPlatform, AWorkingDirectoryThatIsNotUtf8IsSentAsTheEmptyText) {
  const auto saved = std::filesystem::current_path();
  // One folder name of well-formed UTF-8, returned as it is, and one ending in byte 0xFF, which
  // UTF-8 never holds, so the text comes back empty.
  for (const auto& [folder, text] : {std::pair<std::string, bool>{"Gr\xC3\xBC\xC3\x9F" "e", true}, {"a\xFF", false}}) {
    const auto dir = tmp_ / folder;
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    EXPECT_EQ(platform::current_dir_text(), text ? dir.string() : std::string()) << folder;
  }
  // Restores the working directory so later tests do not run inside a folder TearDown deletes.
  std::filesystem::current_path(saved);
}

TEST_F(StartupPlatform, ARefusedRegistrationReportsTheFirstFailingStep) {
  // A plain file where the applications folder goes makes the desktop-entry step fail.
  std::ofstream(tmp_ / "XDG_DATA_HOME" / "applications") << "a file where the folder goes";
  auto result = platform::register_url_scheme(kRegistration);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), std::errc::not_a_directory);
  // Registration stops at that step, so the default-handler list is never written.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list"));
}

TEST_F(StartupPlatform, OneProcessHoldsTheLock) {
  EXPECT_EQ(platform::acquire_instance_lock("test-sim"), platform::Result<bool>(true));
  // A second holder in this process counts like another process: the lock is per open file.
  EXPECT_EQ(platform::acquire_instance_lock("test-sim"), platform::Result<bool>(false));
}

TEST_F(StartupPlatform, ALaterStartIsAnsweredByTheRunningInstance) {
  auto endpoint = platform::listen_for_later_starts("test-siw");
  ASSERT_TRUE(endpoint) << endpoint.error().message();
  // The second argument holds "|", the hand-over message's separator, so it arrives split in two.
  const LaterStart sent{"/home/ann", {"/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1|2"}};
  std::uint64_t answer = 0;
  // value_or(0) turns a failed send into 0, distinct from the 1 the server answers.
  std::thread later([&] { answer = platform::send_to_running_instance("test-siw", kHandOverIdentifier, encode_hand_over(sent)).value_or(0); });
  pollfd p{*endpoint, POLLIN, 0};
  // Waits up to 5 s for the sender's connection, so serve_later_start runs only with something to
  // read.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  LaterStart received;
  // The handler's return value is what send_to_running_instance yields in the other thread.
  ASSERT_TRUE(platform::serve_later_start(*endpoint, [&](std::uint64_t id, std::string_view data) {
    EXPECT_EQ(id, kHandOverIdentifier);
    received = decode_hand_over(data);
    return std::uint64_t{1};
  }));
  // Joined before reading answer, which the thread writes.
  later.join();
  EXPECT_EQ(answer, 1u);
  EXPECT_EQ(received.cwd, "/home/ann");
  EXPECT_THAT(received.args, ElementsAre("/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1", "2"));
  ::close(*endpoint);
}

TEST_F(StartupPlatform, NobodyListeningIsAnError) {
  EXPECT_FALSE(platform::send_to_running_instance("nobody-siw", kHandOverIdentifier, "x"));
}

TEST(ThreadWithStack, RunsTheBodyOnAThreadOfThatStackAndPassesFailuresOn) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  // 8u << 20 is 8 MiB; the body records its own thread's stack size and id.
  ASSERT_TRUE(platform::run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran_on = std::this_thread::get_id();
  }));
  // At least the size asked for, since the system may round it up.
  EXPECT_GE(stack, 8u << 20);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // The body's exception is rethrown on the calling thread.
  EXPECT_THROW((void)platform::run_on_thread_with_stack(1u << 20, [] { throw std::runtime_error("broken"); }),
               std::runtime_error);
}

TEST(HandOver, EncodesAndDecodesTheMessage) {
  // Working directory, then each argument, joined by "|" and ended by one NUL: 7 + 1 + 5 + 1 + 16
  // + 1 = 31 bytes.
  EXPECT_EQ(encode_hand_over({"C:\\work", {"a.exe", "vsk-ambrelin://x"}}), std::string("C:\\work|a.exe|vsk-ambrelin://x\0", 31));
  EXPECT_EQ(encode_hand_over({"", {}}), std::string("\0", 1));
  // Decoding stops at the first NUL, keeps empty fields, and turns the byte that isn't UTF-8 into
  // the replacement character.
  const auto start = decode_hand_over(std::string("\xFF|a||b\0ignored", 14));
  EXPECT_EQ(start.cwd, "\xEF\xBF\xBD");
  EXPECT_THAT(start.args, ElementsAre("a", "", "b"));
  // The lock name is the identifier with "-sim" appended.
  EXPECT_EQ(instance_lock_name("com.veltrasko.ambrelin"), "com.veltrasko.ambrelin-sim");
}

}  // namespace
}  // namespace ambrelin
