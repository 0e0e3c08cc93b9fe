#include "core/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ambrelin {
namespace {

// A line that is built whole in a moment goes out in one fwrite, whose stream lock keeps it apart
// from the lines of other writers; a longer one goes in its pieces. The flush hands each line on
// at once, since readers are often pipes.
constexpr std::size_t kWholeLine = 64 * 1024;

void write_line(std::FILE* stream, std::initializer_list<std::string_view> pieces) {
  std::size_t size = 1;
  for (const auto piece : pieces) size += piece.size();
  if (size <= kWholeLine) {
    std::string whole;
    whole.reserve(size);
    for (const auto piece : pieces) whole.append(piece);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stream);
  } else {
    for (const auto piece : pieces) std::fwrite(piece.data(), 1, piece.size(), stream);
    std::fputc('\n', stream);
  }
  std::fflush(stream);
}

}  // namespace

void Console::err_joined(std::initializer_list<std::string_view> pieces) {
  std::string line;
  for (const auto piece : pieces) line.append(piece);
  err(line);
}

void StandardConsole::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_line(stdout, {line});
}

void StandardConsole::err(std::string_view line) { err_joined({line}); }

void StandardConsole::err_joined(std::initializer_list<std::string_view> pieces) {
  std::lock_guard lock(mutex_);
  write_line(stderr, pieces);
}

void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace ambrelin
