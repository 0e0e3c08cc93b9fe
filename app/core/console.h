#pragma once
// Progress goes to standard output, failures to standard error; each line reaches the stream whole.
#include <string_view>

namespace ambrelin {

void console_out(std::string_view line);
void console_err(std::string_view line);

}  // namespace ambrelin
