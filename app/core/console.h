#pragma once
// Progress goes to standard output, failures to standard error; each line reaches the stream whole.
#include <string_view>

namespace ambrelin {

void console_out(std::string_view line);
void console_err(std::string_view line);

// Ends the process with the code once the lines written so far are out. No destructor runs:
// threads that still run (the bridge's) would find what they use torn down.
[[noreturn]] void end_process(int code);

}  // namespace ambrelin
