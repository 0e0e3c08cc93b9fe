#include "core/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ambrelin {
namespace {

// One fwrite per line: the stream's own lock keeps lines of two threads apart,
// and the flush hands each line on at once, since readers are often pipes.
void write_line(std::FILE* stream, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  std::fwrite(whole.data(), 1, whole.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StandardConsole::out(std::string_view line) { write_line(stdout, line); }
void StandardConsole::err(std::string_view line) { write_line(stderr, line); }

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ambrelin
