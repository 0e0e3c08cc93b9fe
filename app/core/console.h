#pragma once
// Progress and failures as plain lines, through the sink the program installs in its application
// handle: standard output and standard error for the program, a recorder for tests.
#include <initializer_list>
#include <mutex>
#include <string_view>

namespace ambrelin {

class Console {
 public:
  virtual ~Console() = default;
  // Progress.
  virtual void out(std::string_view line) = 0;
  // Failures.
  virtual void err(std::string_view line) = 0;
  // A failure line given in pieces, which are its bytes in order: a line that echoes a long text
  // need not be built whole. Unless a sink writes the pieces, they are joined for err.
  virtual void err_joined(std::initializer_list<std::string_view> pieces);
};

// Each line reaches its stream whole, even when two threads write at once, and at once.
class StandardConsole final : public Console {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  void err_joined(std::initializer_list<std::string_view> pieces) override;

 private:
  std::mutex mutex_;  // held while a line is written, so that lines of two threads stay apart
};

// Ends the process with the code once the lines written so far are out. No destructor runs:
// threads that still run (the bridge's) would find what they use torn down.
[[noreturn]] void end_process(int code);

}  // namespace ambrelin
