/*
 * Test scaffolding: a fixture that points the temporary-folder variables at a fresh folder and
 * puts them back afterwards, helpers to write and read files, an application handle with new
 * document state, and a PATH guard and script writer for stub programs.
 */
#include "testing/support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/chunk_store.h"
#include "core/email.h"
#include "core/print.h"

namespace ambrelin::testing {

void TempDirTest::SetUp() {
  tmp_ = make_temp_folder();
  // On failure the ASSERT ends SetUp before any variable is saved or changed, so TearDown restores
  // nothing.
  ASSERT_FALSE(tmp_.empty());
  for (const char* name : temp_dir_variables()) {
    const char* old = std::getenv(name);
    // saved_ follows temp_dir_variables by index; TearDown relies on that order to restore each
    // one or unset it.
    saved_.push_back(old ? std::optional<std::string>(old) : std::nullopt);
    set_env(name, tmp_.string());
  }
}

void TempDirTest::TearDown() {
  const auto names = temp_dir_variables();
  for (std::size_t i = 0; i < saved_.size(); ++i) {
    if (saved_[i])
      set_env(names[i], *saved_[i]);
    else
      unset_env(names[i]);
  }
  std::error_code ec;
  // Owner permissions are added back first, so remove_all can enter folders a test left locked;
  // errors from both calls are dropped through ec.
  std::filesystem::permissions(tmp_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(tmp_, ec);
}

std::filesystem::path TempDirTest::write(std::string_view name, std::string_view content) const {
  const auto path = tmp_ / name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

AppHandle app_on(std::shared_ptr<Desktop> desktop, std::shared_ptr<Console> console) {
  AppHandle app(std::move(desktop), std::move(console));
  (void)app.manage(std::make_shared<PrintJobCounter>());  // a new handle holds nothing yet
  (void)app.manage(std::make_shared<DraftOffice>());
  (void)app.manage(std::make_shared<ChunkStore>());
  return app;
}

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path print_job_dir(const std::filesystem::path& tmp, std::uint64_t job) {
  // value() throws if canonical fails. Example: job 3 of process 4242 lies at
  // ".../vsk-ambrelin/print-jobs/4242-3".
  return platform::canonical(tmp).value() / "vsk-ambrelin" / "print-jobs" /
         (std::to_string(platform::process_id()) + "-" + std::to_string(job));
}

std::string RecordingDesktop::last_opened() const {
  const auto path = last_opened_path();
  return path ? read_all(*path) : std::string();
}

PathPrefix::PathPrefix(const std::filesystem::path& dir) {
  const char* old = std::getenv("PATH");
  saved_ = old ? old : "";
  // Colon-separated, the POSIX PATH form; the new folder comes first so its programs are found
  // before the system's.
  set_env("PATH", dir.string() + ":" + saved_);
}

PathPrefix::~PathPrefix() { set_env("PATH", saved_); }

void write_script(const std::filesystem::path& path, std::string_view body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  // The permissions replace the mode with read, write and execute for the owner alone.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

}  // namespace ambrelin::testing
