// The Linux layer on the real system: registration files, the instance lock and socket on the
// main loop, threads, and lp and xdg-open as stubs on PATH.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/base64.h"
#include "core/email.h"
#include "core/payload.h"
#include "core/print.h"
#include "core/single_instance.h"
#include "platform/file_size_limit.h"
#include "platform/module.h"
#include "platform/platform.h"
#include "platform/scheme_registration.h"
#include "testing/recording_console.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr const char* kPdf = "JVBERi0=";  // "%PDF-"

// Used both to build payloads and to find each attachment's encoded body inside the drafts the
// stub mail program copies.
std::string base64(std::string_view bytes) {
  std::string out;
  base64_encode_append(out, bytes);
  return out;
}
// A failing lp and an absent lp are both expected to give exactly this text, with error 31.
constexpr std::string_view kRefusal =
    "Windows could not print the PDF (ShellExecuteW error 31). Ensure a default printer and a PDF reader with print "
    "support are configured.";

// The program path here is a Windows one; tests that need a real path overwrite `program_path` on
// a copy.
const platform::SchemeRegistration kRegistration{"vsk-ambrelin", "URL:com.veltrasko.ambrelin protocol",
                                                 "C:\\Program Files\\Veltrasko Ambrelin\\veltrasko-ambrelin.exe",
                                                 "com.veltrasko.ambrelin"};

class StartupPlatform : public testing::TempDirTest {
 protected:
  // Each XDG variable points at its own 0700 folder under tmp_, so the desktop entry, the
  // default-handler list and the instance lock and socket are made inside the test's folder and
  // not the user's.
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
    // Unsetting does not restore earlier values: later tests see none of these variables.
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    TempDirTest::TearDown();
  }
};

TEST_F(StartupPlatform, RegistersTheSchemeForTheUserAndAgain) {
  // Registering twice with a moved program must replace the entry, not add to it: the entry
  // matches the second path, and the list holds a single handler line.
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

// GLib loads the entry and starts the program with the link, whatever the program's path holds.
TEST_F(StartupPlatform, GLibStartsTheRegisteredProgramWithTheLink) {
  // The names hold a space, a percent sign, quotes, a dollar, a backtick and a backslash; each
  // must survive the entry's Exec quoting and reach the program as one argument.
  for (const std::string folder : {"plain", "a b", "100% \"$x`\\"}) {
    const auto program = tmp_ / folder / "veltrasko-ambrelin";
    std::filesystem::create_directories(program.parent_path());
    // The stub writes its arguments to a temporary file and renames it, so the polling below never
    // reads a half-written list.
    testing::write_script(program,
                          "printf '%s\\n' \"$0\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"; mv \"$(dirname "
                          "\"$0\")/args.tmp\" \"$(dirname \"$0\")/args\"\n");
    auto r = kRegistration;
    r.program_path = program.string();
    ASSERT_TRUE(platform::register_url_scheme(r));
    const auto entry = tmp_ / "XDG_DATA_HOME" / "applications" / platform::desktop_file_name(r);
    // The link holds an escaped space and `$y`, which must arrive unchanged as one argument.
    const std::string link = "vsk-ambrelin://print/print-pdf?file_name=a%20b.pdf&x=$y";
    // stderr is merged into the pipe so that a failing launch shows gio's own message.
    const std::string command = "gio launch '" + entry.string() + "' '" + link + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ASSERT_EQ(::pclose(pipe), 0) << folder << ": " << output;
    const auto args = program.parent_path() / "args";
    // gio can return before the started program has written; this waits up to 500 × 10 ms = 5 s.
    for (int i = 0; i < 500 && !std::filesystem::exists(args); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_all(args), program.string() + "\n" + link + "\n") << folder;
  }
}

// Dotfile managers link the list into place, its target perhaps not made yet; the link stays and
// its target is written, through a chain of links too.
TEST_F(StartupPlatform, ALinkedDefaultHandlerListIsWrittenThroughToItsTarget) {
  namespace fs = std::filesystem;
  const std::string entry = "x-scheme-handler/vsk-ambrelin=com.veltrasko.ambrelin.desktop\n";
  // Group read is set on the existing target to check its mode survives the rewrite; a target made
  // new is expected at 0600.
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  struct Case {
    std::string name;
    std::optional<std::string> before;  // none: the link dangles
    std::string after;
    fs::perms mode;
  };
  // "present" appends the handler line under the existing section; "dangling" creates the target
  // with a fresh section.
  const Case cases[] = {
      {"present", "[Default Applications]\ntext/html=b.desktop\n",
       "[Default Applications]\ntext/html=b.desktop\n" + entry, mode},
      {"dangling", std::nullopt, "[Default Applications]\n" + entry, fs::perms::owner_read | fs::perms::owner_write},
  };
  const auto list = tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list";
  for (const auto& c : cases) {
    const auto target = tmp_ / c.name / "mimeapps.list";
    fs::create_directories(target.parent_path());
    if (c.before) {
      std::ofstream(target) << *c.before;
      fs::permissions(target, mode);
    }
    fs::remove(list);
    // The list links to `../<name>/middle`, which links to the target: a chain of two links whose
    // first hop is relative to the configuration folder.
    fs::create_symlink("../" + c.name + "/middle", list);
    fs::create_symlink(target, tmp_ / c.name / "middle");
    auto registered = platform::register_url_scheme(kRegistration);
    ASSERT_TRUE(registered) << c.name;
    // `default_handler` is empty on success; the streamed message is only evaluated when the check
    // fails.
    EXPECT_FALSE(registered->default_handler) << c.name << ": " << registered->default_handler->error.message();
    EXPECT_TRUE(fs::is_symlink(list)) << c.name;
    EXPECT_EQ(testing::read_all(target), c.after) << c.name;
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, c.mode) << c.name;
    // Only the two links' names may remain: a temporary file left beside the target would show up
    // here.
    std::set<std::string> names;
    for (const auto& file : fs::directory_iterator(target.parent_path())) names.insert(file.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"middle", "mimeapps.list"})) << c.name;
  }
}

// The list belongs to the user's configuration: one that cannot be written is told of, with the
// file, and left as it stands; the registration goes on. (Read-only lists need a user other than
// root; the program's start-up tests run them.)
TEST_F(StartupPlatform, ADefaultHandlerListThatCannotBeWrittenIsToldOfAndLeft) {
  namespace fs = std::filesystem;
  const auto config = tmp_ / "XDG_CONFIG_HOME";
  const auto list = config / "mimeapps.list";
  struct Case {
    std::string name;
    std::function<void()> plant;
    fs::path file;
    std::errc error;
  };
  // Each case names the file the warning must report and the error it must carry.
  const Case cases[] = {
      {"a folder in its place", [&] { fs::create_directory(list); }, list, std::errc::is_a_directory},
      {"a link whose target's folder is missing", [&] { fs::create_symlink("../gone/mimeapps.list", list); },
       config / "../gone/mimeapps.list", std::errc::no_such_file_or_directory},
      {"a file in the configuration folder's place",
       [&] {
         fs::remove(config);
         std::ofstream(config) << "x";
       },
       list, std::errc::not_a_directory},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh empty configuration folder; the third then replaces the
    // folder with a file.
    fs::remove_all(config);
    fs::create_directory(config);
    c.plant();
    // The entry's type before registering lets the check below prove that the list was left as it
    // stood.
    const auto before = fs::symlink_status(list).type();
    auto registered = platform::register_url_scheme(kRegistration);
    ASSERT_TRUE(registered) << c.name;
    // The registration as a whole succeeds; the warning about the list is carried in
    // `default_handler`, and the desktop entry is still written.
    ASSERT_TRUE(registered->default_handler) << c.name;
    EXPECT_EQ(registered->default_handler->error, c.error) << c.name;
    EXPECT_EQ(registered->default_handler->file, c.file.string()) << c.name;
    EXPECT_EQ(fs::symlink_status(list).type(), before) << c.name;
    EXPECT_EQ(testing::read_all(tmp_ / "XDG_DATA_HOME" / "applications" / "com.veltrasko.ambrelin.desktop"),
              platform::desktop_entry(kRegistration))
        << c.name;
  }
  // Checks the warning's wording for a given error and file without needing a read-only file
  // system.
  EXPECT_EQ(platform::default_handler_warning({std::make_error_code(std::errc::read_only_file_system), "/ro/m.list"},
                                              "vsk-ambrelin"),
            "Failed to set the default handler of vsk-ambrelin links in '/ro/m.list': Read-only file system (os error "
            "30)");
}

TEST_F(StartupPlatform, AWorkingDirectoryThatIsNotUtf8IsSentAsTheEmptyText) {
  const auto saved = std::filesystem::current_path();
  // The bool says whether the folder's name is valid UTF-8: the path is expected as text for the
  // first, and empty text for the second.
  for (const auto& [folder, text] : {std::pair<std::string, bool>{"Gr\xC3\xBC\xC3\x9F"
                                                                  "e",
                                                                  true},
                                     {"a\xFF", false}}) {
    const auto dir = tmp_ / folder;
    std::filesystem::create_directory(dir);
    std::filesystem::current_path(dir);
    EXPECT_EQ(platform::current_dir_text(), text ? dir.string() : std::string()) << folder;
  }
  // The working directory is restored so that later tests and TearDown do not run inside tmp_.
  std::filesystem::current_path(saved);
}

// The desktop entry is required: its failure is the registration's, and names the entry.
TEST_F(StartupPlatform, ARefusedRegistrationReportsTheFirstFailingStep) {
  // A regular file where the applications folder belongs makes writing the entry fail with "Not a
  // directory".
  std::ofstream(tmp_ / "XDG_DATA_HOME" / "applications") << "a file where the folder goes";
  auto result = platform::register_url_scheme(kRegistration);
  ASSERT_FALSE(result);
  const auto entry = tmp_ / "XDG_DATA_HOME" / "applications" / "com.veltrasko.ambrelin.desktop";
  EXPECT_EQ(platform::registration_error_text(result.error()),
            "Failed to write '" + entry.string() + "': Not a directory (os error 20)");
  // The entry failed first, so the default-handler list is never created.
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "XDG_CONFIG_HOME" / "mimeapps.list"));
}

TEST_F(StartupPlatform, OneProcessClaimsTheInstance) {
  // The claim's descriptor stays open for the rest of the test process, so every later claim of
  // "test" in this run is answered with `later`.
  EXPECT_EQ(platform::claim_instance("test"), Result<platform::InstanceClaim>(platform::InstanceClaim::first));
  // A second claim in this process counts like another process: the lock is per open file.
  EXPECT_EQ(platform::claim_instance("test"), Result<platform::InstanceClaim>(platform::InstanceClaim::later));
}

// Runs the main context until `done` or five seconds have passed.
void iterate_until(const std::function<bool()>& done) {
  // `g_main_context_iteration` with FALSE does not block, so the loop spins; the deadline keeps a
  // server that never answers from hanging the test.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done() && std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
}

TEST_F(StartupPlatform, ALaterStartIsAnsweredByTheRunningInstancesLoop) {
  std::vector<LaterStart> received;
  static testing::RecordingConsole console;  // the serving outlives the test
  ASSERT_TRUE(
      platform::serve_hand_overs("test", console, [&](LaterStart start) { received.push_back(std::move(start)); }));
  // The second argument holds a `|`; the test expects it to arrive split there into two arguments.
  const LaterStart sent{"/home/ann", {"/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1|2"}};
  std::atomic<bool> done = false;
  bool handled = false;
  // hand_over blocks until it gets an answer, and the answer comes only from the main loop run on
  // this thread, so the later start must run on another one.
  std::thread later([&] {
    handled = platform::hand_over("test", sent).has_value();
    done = true;
  });
  iterate_until([&] { return done.load(); });
  later.join();
  EXPECT_TRUE(handled);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].cwd, "/home/ann");
  EXPECT_THAT(received[0].args, ElementsAre("/opt/veltrasko-ambrelin", "vsk-ambrelin://print/x?a=1", "2"));
}

// Idle and trickling peers wait on the loop beside the later start; none of them holds it up.
TEST_F(StartupPlatform, IdlePeersDelayNobody) {
  int handled = 0;
  static testing::RecordingConsole console;  // the serving outlives the test
  ASSERT_TRUE(platform::serve_hand_overs("test", console, [&](LaterStart) { ++handled; }));
  const auto socket_path = tmp_ / "XDG_RUNTIME_DIR" / "test-siw";
  std::vector<int> idle;
  // Six raw connections: even ones only connect, odd ones send the first two bytes of a header and
  // then stop.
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
  bool answered = false;
  const auto started = std::chrono::steady_clock::now();
  // The real later start is sent only after all six idle peers are already waiting on the server.
  std::thread later([&] {
    answered = platform::hand_over("test", {"/", {"p"}}).has_value();
    done = true;
  });
  iterate_until([&] { return done.load(); });
  later.join();
  EXPECT_TRUE(answered);
  EXPECT_EQ(handled, 1);
  // Under four seconds shows the server did not wait out any idle peer in turn; the loop's own
  // bound is five seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  for (int fd : idle) ::close(fd);
}

// No socket exists at "nobody-siw" in the test's runtime folder, so the connect fails.
TEST_F(StartupPlatform, NobodyServingIsAnError) { EXPECT_FALSE(platform::hand_over("nobody", {"/", {"x"}})); }

TEST(ThreadWithStack, RunsTheBodyOnAThreadOfThatStackAndPassesFailuresOn) {
  std::size_t stack = 0;
  std::thread::id ran_on;
  // 8u << 20 is 8 MiB; the body reads the size of the stack it actually runs on.
  ASSERT_TRUE(platform::run_on_thread_with_stack(8u << 20, [&] {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    ran_on = std::this_thread::get_id();
  }));
  // At least, not equal: the thread library may round the requested size up.
  EXPECT_GE(stack, 8u << 20);
  EXPECT_NE(ran_on, std::this_thread::get_id());
  // An exception thrown in the body on the other thread is expected to reach the caller.
  EXPECT_THROW((void)platform::run_on_thread_with_stack(1u << 20, [] { throw std::runtime_error("broken"); }),
               std::runtime_error);
}

// The system's own desktop, with a stub lp on PATH in place of CUPS.
class SystemDesktopTest : public testing::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Stub programs go in bin, which PathPrefix puts first on PATH.
    std::filesystem::create_directories(tmp_ / "bin");
  }
  platform::SystemDesktop desktop_;
  testing::RecordingConsole console_;
  AppHandle app_ = testing::app_on(testing::borrow(desktop_), testing::borrow(console_));
};

// The program's temporary folder on Linux: 0700, and a planted link in its place is refused.
TEST_F(SystemDesktopTest, AppTempDirIsTheUsersAlone) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(app_temp_dir(testing::system_app(console_)));
  EXPECT_EQ(fs::status(tmp_ / "vsk-ambrelin").permissions() & fs::perms::all, fs::perms::owner_all);
  // A folder of ours that others could enter is closed to them.
  fs::permissions(tmp_ / "vsk-ambrelin", fs::perms::all);
  ASSERT_TRUE(app_temp_dir(testing::system_app(console_)));
  EXPECT_EQ(fs::status(tmp_ / "vsk-ambrelin").permissions() & fs::perms::all, fs::perms::owner_all);
  // A link planted in its place, even to a folder, is refused.
  fs::remove(tmp_ / "vsk-ambrelin");
  fs::create_directory(tmp_ / "elsewhere");
  // A link is refused even when it leads to a real folder, with "Not a directory".
  fs::create_directory_symlink(tmp_ / "elsewhere", tmp_ / "vsk-ambrelin");
  auto dir = app_temp_dir(testing::system_app(console_));
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), std::errc::not_a_directory);
}

// A draft's folder and file on Linux are the user's alone.
TEST_F(SystemDesktopTest, DraftsAreTheUsersAlone) {
  namespace fs = std::filesystem;
  testing::write_script(tmp_ / "bin" / "xdg-open", "exit 0\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto file = write("a.txt", "x");
  ASSERT_TRUE(open_outlook_with_attachment(app_, file.string(), {}, "", ""));
  // tmp_ is canonicalized because the draft's path is built from the resolved folder.
  const auto draft = platform::canonical(tmp_).value() / "vsk-ambrelin" / "drafts" /
                     (std::to_string(platform::process_id()) + "-0") / "outlook_draft.eml";
  // The draft file is 0600 and its folder 0700.
  EXPECT_EQ(fs::status(draft).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(draft.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

// The temporary folder is the user's own: $TMPDIR when nobody else may add to it, else a folder of
// the user's in it, else (its name taken by another) the session's runtime folder.
TEST_F(SystemDesktopTest, TheTemporaryFolderIsTheUsersOwn) {
  namespace fs = std::filesystem;
  const auto shared = tmp_ / "shared";
  // The per-user folder the code is expected to use inside a shared TMPDIR, named with the user's
  // id.
  const auto own = shared / ("vsk-ambrelin-" + std::to_string(::getuid()));
  const auto run = tmp_ / "run";
  fs::create_directory(run);
  fs::permissions(run, fs::perms::owner_all);
  struct Case {
    std::string name;
    std::function<void()> plant;
    bool runtime_dir;
    Result<fs::path> folder;
  };
  // Only root can chown, so the last case expects a different folder depending on who runs the
  // test.
  const bool root = ::geteuid() == 0;
  const char* run_before = std::getenv("XDG_RUNTIME_DIR");
  // XDG_RUNTIME_DIR is saved because the cases set and unset it.
  const std::optional<std::string> saved_run = run_before ? std::optional<std::string>(run_before) : std::nullopt;
  const Case cases[] = {
      {"in a shared folder", [] {}, false, own},
      {"a planted link", [&] { fs::create_directory_symlink(run, own); }, true, run},
      {"a planted file", [&] { std::ofstream(own) << "x"; }, true, run},
      {"a planted file, no runtime folder", [&] { std::ofstream(own) << "x"; }, false,
       std::unexpected(std::make_error_code(std::errc::not_a_directory))},
      // Only root can plant a folder of another user's here.
      {"another user's folder",
       [&] {
         fs::create_directory(own);
         if (root) (void)::chown(own.c_str(), 64001, 64001);
       },
       true, root ? run : own},
  };
  for (const auto& c : cases) {
    fs::remove_all(shared);
    fs::create_directory(shared);
    // 1777, like /tmp: anyone may add to it, so temp_dir must not use it as is and turns to the
    // per-user folder.
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    c.plant();
    testing::set_env("TMPDIR", shared.string());
    // Cases that expect a fallback to `run` need the runtime folder set; the others run without
    // it.
    if (c.runtime_dir)
      testing::set_env("XDG_RUNTIME_DIR", run.string());
    else
      testing::unset_env("XDG_RUNTIME_DIR");
    // With a file planted and no runtime folder, nothing is left to fall back to, so temp_dir
    // fails with "Not a directory".
    EXPECT_EQ(platform::temp_dir(), c.folder) << c.name;
    // When the per-user folder is used, it must have been made, or tightened, to 0700.
    if (c.folder == own) {
      EXPECT_EQ(fs::status(own).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    }
  }
  if (saved_run)
    testing::set_env("XDG_RUNTIME_DIR", *saved_run);
  else
    testing::unset_env("XDG_RUNTIME_DIR");
  testing::set_env("TMPDIR", tmp_.string());
  // tmp_ is a folder nobody else may add to, so temp_dir returns it unchanged.
  EXPECT_EQ(platform::temp_dir(), Result<fs::path>(tmp_));  // made by mkdtemp: the user's alone
}

// Past the file-size limit a write fails like any other and leaves nothing; what the program
// starts gets the signal's default back.
TEST_F(SystemDesktopTest, AWritePastTheFileSizeLimitIsAnError) {
  namespace fs = std::filesystem;
  // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of ending the
  // process.
  platform::ignore_file_size_signal();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  // The limit is 64 KiB and the data below is 128 KiB, twice that.
  limited.rlim_cur = 64 << 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const std::string big(128 << 10, 'x');
  const auto written = platform::write_file(tmp_ / "a.pdf", big);
  const auto replaced = platform::replace_file(tmp_ / "b.eml", big);
  const std::vector<unsigned char> image(big.begin(), big.end());
  // Writing the module's image into memory counts against the same limit, as the expected error
  // text shows.
  const auto loaded = platform::run_module(image, "entry", 0, nullptr);
  // The limit is restored before any ASSERT that could end the test early, so later tests never
  // run under it.
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), std::errc::file_too_large);
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().stage, ReplaceStage::write);
  EXPECT_EQ(replaced.error().error, std::errc::file_too_large);
  std::set<std::string> left;
  for (const auto& file : fs::directory_iterator(tmp_)) left.insert(file.path().filename().string());
  // Only bin remains: the partial file and the replacement's temporary file were both removed.
  EXPECT_EQ(left, std::set<std::string>{"bin"});
  EXPECT_EQ(loaded.error(), "the module (131072 bytes) cannot be written into memory: File too large (os error 27)");

  // The stub records the mask of signals it was started with ignored, from its own /proc status.
  testing::write_script(tmp_ / "bin" / "lp", "grep SigIgn /proc/$$/status > \"$(dirname \"$0\")/lp.signals\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  ASSERT_TRUE(platform::print_file(tmp_ / "x.pdf"));
  // `substr(7)` skips the seven-character "SigIgn:" label; the rest is a hex mask in which bit
  // SIGXFSZ - 1 means the signal is ignored.
  const auto ignored = std::stoull(testing::read_all(tmp_ / "bin" / "lp.signals").substr(7), nullptr, 16);
  EXPECT_EQ(ignored & (1ull << (SIGXFSZ - 1)), 0u) << "lp was started with SIGXFSZ ignored";
}

TEST_F(SystemDesktopTest, HandsTheFileToLpAndWaitsForItsAnswer) {
  testing::write_script(tmp_ / "bin" / "lp", "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/lp.args\"\n");
  testing::PathPrefix path(tmp_ / "bin");
  auto result = print_pdf(app_, kPdf, "a b.pdf");
  const auto pdf = testing::print_job_dir(tmp_, 0) / "a b.pdf";
  EXPECT_EQ(result, Outcome("Sent '" + pdf.string() + "' to the default printer"));
  // lp is given "--" before the path, so a file name starting with '-' cannot be read as an
  // option; the name with a space arrives as one argument.
  EXPECT_EQ(testing::read_all(tmp_ / "bin" / "lp.args"), "--\n" + pdf.string() + "\n");
}

TEST_F(SystemDesktopTest, ARefusingOrMissingLpIsTheShellsRefusal) {
  testing::write_script(tmp_ / "bin" / "lp", "echo 'lp: Error - no default destination available.' >&2; exit 1\n");
  {
    testing::PathPrefix path(tmp_ / "bin");
    EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  }
  // PATH is saved so it can be restored after being pointed at a folder that does not exist.
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  // With no lp on PATH, the same refusal text is expected as when lp exits with an error.
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(), kRefusal);
  ::setenv("PATH", saved.c_str(), 1);
}

// lp that does not answer: the print is refused after a few seconds, and lp is reaped once it ends.
TEST_F(SystemDesktopTest, AnLpThatHangsIsRefusedInTimeAndReapedLater) {
  // exec replaces the shell with sleep, so the recorded pid is the process that keeps running for
  // 7 s.
  testing::write_script(tmp_ / "bin" / "lp", "echo $$ > \"$(dirname \"$0\")/lp.pid\"; exec sleep 7\n");
  testing::PathPrefix path(tmp_ / "bin");
  const auto start = std::chrono::steady_clock::now();
  // A timeout is reported with error 28, unlike the 31 of a refusal.
  EXPECT_EQ(print_pdf(app_, kPdf, "a.pdf").error(),
            "Windows could not print the PDF (ShellExecuteW error 28). Ensure a default printer and a PDF reader with "
            "print support are configured.");
  // The refusal must come well before lp would end by itself at 7 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
  const std::string pid = testing::read_all(tmp_ / "bin" / "lp.pid");
  const std::filesystem::path proc = "/proc/" + pid.substr(0, pid.find('\n'));
  ASSERT_TRUE(std::filesystem::exists(proc)) << "lp ended before the print was refused";
  // Up to 1500 × 10 ms = 15 s; an ended child keeps its /proc entry until it is waited for, so the
  // entry's disappearance shows that lp was reaped.
  for (int i = 0; i < 1500 && std::filesystem::exists(proc); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(std::filesystem::exists(proc)) << "lp was not reaped";
}

// The system's own desktop, with a stub xdg-open on PATH in place of the mail program: it copies
// the file it is given at once, as a mail program would read it, and drafts come in a row.
TEST_F(SystemDesktopTest, EveryDraftInARowReachesTheMailProgram) {
  const auto bin = tmp_ / "bin";
  std::filesystem::create_directories(bin / "copies");
  // The stub copies the file it is given, appends the path it got, then moves the copy into
  // copies, so that folder only ever holds complete copies.
  testing::write_script(
      bin / "xdg-open",
      "copy=$(mktemp -p \"$(dirname \"$0\")\")\n"
      "cp \"$1\" \"$copy\" && echo \"$1\" >> \"$copy\" && mv \"$copy\" \"$(dirname \"$0\")/copies/\"\n");
  testing::PathPrefix path(bin);
  constexpr int kDrafts = 40;
  for (int i = 0; i < kDrafts; ++i) {
    // Each draft's subject is its number, and its attachment holds "document <number>", so every
    // copy can be matched to its own request.
    const std::string n = std::to_string(i), payload = base64("document " + n);
    EmailRequest request{n, "", "doc.txt", decode_base64_payload(payload), {}};
    EXPECT_EQ(handle_email_payload(app_, request), Outcome("Opened draft email with attachment: doc.txt"));
  }
  const auto copies = [&] { return std::distance(std::filesystem::directory_iterator(bin / "copies"), {}); };
  // Waits up to 1000 × 10 ms = 10 s for all 40 copies to arrive.
  for (int i = 0; i < 1000 && copies() < kDrafts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::set<std::string> subjects;
  for (const auto& entry : std::filesystem::directory_iterator(bin / "copies")) {
    const auto copy = testing::read_all(entry.path());
    // The subject lies between "\r\nSubject: " (11 characters) and the "\r\nMIME" header line.
    const auto subject =
        copy.substr(copy.find("\r\nSubject: ") + 11, copy.find("\r\nMIME") - copy.find("\r\nSubject: ") - 11);
    EXPECT_THAT(copy, HasSubstr("\r\n\r\n" + base64("document " + subject) + "\r\n")) << subject;
    // The path the stub appended follows the last boundary line; its final character, the newline
    // from echo, is dropped below.
    const auto given = copy.substr(copy.rfind("--\r\n") + 4);
    EXPECT_THAT(std::filesystem::path(given.substr(0, given.size() - 1)), testing::IsDraftUnder(tmp_));
    subjects.insert(subject);
  }
  // Forty distinct subjects show that no draft overwrote another before the mail program read it.
  EXPECT_EQ(subjects.size(), std::size_t{kDrafts});
}

TEST_F(SystemDesktopTest, AMissingXdgOpenIsAFailureToOpen) {
  const auto file = write("a.txt", "x");
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  ::setenv("PATH", (tmp_ / "empty").c_str(), 1);
  // A missing xdg-open is reported as "No such file or directory", with PATH restored afterwards.
  EXPECT_EQ(open_outlook_with_attachment(app_, file.string(), {}, "", "").error(),
            "Failed to open EML file: No such file or directory (os error 2)");
  ::setenv("PATH", saved.c_str(), 1);
}

}  // namespace
}  // namespace ambrelin
