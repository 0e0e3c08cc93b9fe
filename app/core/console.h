#pragma once
// Progress and failures as plain lines, through the sink the program installs in its application
// handle: standard output and standard error for the program, a recorder for tests.
#include <string_view>

namespace ambrelin {

class Console {
 public:
  virtual ~Console() = default;
  // Progress.
  virtual void out(std::string_view line) = 0;
  // Failures.
  virtual void err(std::string_view line) = 0;
};

// Each line reaches its stream whole, even when two threads write at once, and at once.
class StandardConsole final : public Console {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
};

// Ends the process with the code once the lines written so far are out. No destructor runs:
// threads that still run (the bridge's) would find what they use torn down.
[[noreturn]] void end_process(int code);

}  // namespace ambrelin
