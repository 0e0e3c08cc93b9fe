#include "platform/windows_command_line.h"

namespace ambrelin::platform {
namespace {

void append_argument(std::string& line, std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) line.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // Backslashes count only before a quote: double them there and escape the quote.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line.push_back(c);
  }
  if (quote) {
    line.append(backslashes, '\\');  // so that the closing quote stays a quote
    line.push_back('"');
  }
}

}  // namespace

std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"" + std::string(program) + "\"";
  for (const auto& arg : args) {
    line.push_back(' ');
    append_argument(line, arg);
  }
  return line;
}

}  // namespace ambrelin::platform
