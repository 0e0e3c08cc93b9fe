#pragma once
// A fresh temporary folder per test, made the system's temporary folder through the variables
// that name it (TMPDIR on Linux; TMP and TEMP on Windows).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "platform/platform.h"
#include "testing/desktop_recorder.h"

namespace ambrelin::testing {

// The environment and a fresh folder, by this system's own calls.
[[nodiscard]] std::filesystem::path make_temp_folder();
void set_env(const char* name, const std::string& value);
void unset_env(const char* name);
// The variables that name the system's temporary folder, the first one winning.
std::span<const char* const> temp_dir_variables();

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A file of the folder with `content`.
  std::filesystem::path write(std::string_view name, std::string_view content) const;

  std::filesystem::path tmp_;

 private:
  std::vector<std::optional<std::string>> saved_;
};

[[nodiscard]] std::string read_all(const std::filesystem::path& path);

// The system's errors for what the tests set up, as the program reports them ("MESSAGE (os error
// N)"): each system gives codes of its own.
struct SystemErrors {
  std::string not_found;          // no file of the name
  std::string missing_folder;     // a file written into a folder that does not exist
  std::string file_in_the_way;    // a folder made where a file stands, or below one
  std::string folder_in_the_way;  // a file written where a folder stands
  std::string name_too_long;      // a file name of more than 255 characters
};
const SystemErrors& system_errors();

// The folder of a print job of this process under a test's temporary folder.
[[nodiscard]] std::filesystem::path print_job_dir(const std::filesystem::path& tmp, std::uint64_t job);

// Every draft lies in a folder of its own: the program's temporary folder, "drafts", one per draft.
MATCHER_P(IsDraftUnder, tmp, "outlook_draft.eml in a draft folder of its own") {
  return arg.filename() == "outlook_draft.eml" &&
         arg.parent_path().parent_path() == std::filesystem::path(tmp) / "vsk-ambrelin" / "drafts";
}

// The system's files and folders, with printing and opening recorded instead of done.
class RecordingDesktop final : public platform::SystemDesktop, public DesktopRecorder {
 public:
  PrintResult print(const std::filesystem::path& file) override { return record_print(file); }
  Result<void> open_file(const std::filesystem::path& file) override { return record_open(file); }
  Result<void> open_url(std::string_view url) override { return record_url(url); }

  // The text of the file opened last; empty when none was.
  [[nodiscard]] std::string last_opened() const;
};

// A handle on an object that outlives it (a test's desktop or console).
template <class T>
std::shared_ptr<T> borrow(T& object) {
  return {std::shared_ptr<T>(), &object};
}

// An application handle with the state the document actions keep: the print-job counter, the
// draft office and the chunk store, each new.
AppHandle app_on(std::shared_ptr<Desktop> desktop, std::shared_ptr<Console> console);

// An application handle on the system's own desktop, its lines kept by `console`.
inline AppHandle system_app(Console& console) {
  return app_on(std::make_shared<platform::SystemDesktop>(), borrow(console));
}

// Puts a folder first on PATH while it lives, for stub programs that record their arguments.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& dir);
  ~PathPrefix();

 private:
  std::string saved_;
};

// Writes an executable shell script.
void write_script(const std::filesystem::path& path, std::string_view body);

}  // namespace ambrelin::testing
