/*
 * Builds the text of the program's per-user URL-scheme registration: the Windows registry steps,
 * the Linux desktop entry with its file name, an edited mimeapps.list, and the error lines for a
 * failed step. The desktop entry's Exec value passes through two layers in turn: exec_argument and
 * exec_line apply the Exec quoting and field-code rules, then entry_string applies the
 * desktop-entry string escapes on top of the result. with_default_handler rewrites mimeapps.list
 * line by line and keeps every line it does not replace as it stood.
 */
#include "platform/scheme_registration.h"

#include "core/system_error.h"
#include "core/text.h"

namespace ambrelin::platform {
namespace {

// The string escapes of desktop entry values.
std::string entry_string(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      // The backslash is doubled so that reading the entry value gives back the single backslash
      // that the Exec quoting put there; for example the quoted \$ of exec_line is written into
      // the file as \\$.
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of an Exec line, safe whatever the path holds. It is quoted only when it holds a
// reserved character: some readers (xdg-open's own fallback among them) take a quote literally.
std::string exec_argument(std::string_view arg) {
  // An argument is left bare only when it is non-empty and holds none of the reserved characters,
  // so "/usr/bin/a" stays as it is and "/my apps/a" becomes "\"/my apps/a\"". An empty argument is
  // still quoted so that it does not vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string_view::npos) return std::string(arg);
  std::string quoted = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// GLib looks for the Exec line's first word as it stands, before "%%" becomes "%", so a program
// path holding "%" is handed to the shell as an argument instead of being that first word.
std::string exec_line(std::string_view program_path) {
  // The common case, "/opt/a" becoming "/opt/a %u": %u is the field code that carries the link.
  if (program_path.find('%') == std::string_view::npos) return exec_argument(program_path) + " %u";
  // For "/opt/5%/a" the line becomes sh -c with the quoted script and the path quoted as
  // "/opt/5%%/a", then %u; sh receives the path as $0 and the link as $1.
  return "sh -c " + exec_argument("exec \"$0\" \"$@\"") + " " + exec_argument(program_path) + " %u";
}

// Removes trailing CR, blanks and tabs, so CRLF files match, and leading blanks and tabs.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::string registration_error_text(const RegistrationFailure& failure) {
  // An empty file name means a registry step failed, which names no file.
  if (failure.file.empty()) return system_error_text(failure.error);
  return "Failed to write '" + lossy_utf8(failure.file) + "': " + system_error_text(failure.error);
}

std::string default_handler_warning(const RegistrationFailure& failure, std::string_view scheme) {
  return "Failed to set the default handler of " + std::string(scheme) + " links in '" + lossy_utf8(failure.file) +
         "': " + system_error_text(failure.error);
}

std::vector<RegistryStep> registry_steps(const SchemeRegistration& r) {
  // Four values in order: the description as the key's default value, the empty "URL Protocol"
  // value, the icon taken from the program, and the open command, where "%1" receives the link.
  const std::string key = "Software\\Classes\\" + r.scheme;
  return {
      {key, "", r.description},
      {key, "URL Protocol", ""},
      {key + "\\DefaultIcon", "", r.program_path + ",0"},
      {key + "\\shell\\open\\command", "", "\"" + r.program_path + "\" \"%1\""},
  };
}

std::string desktop_entry(const SchemeRegistration& r) {
  // The scheme goes into MimeType without entry_string escapes; NoDisplay keeps the entry out of
  // application menus.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         entry_string(r.description) +
         "\n"
         "Exec=" +
         entry_string(exec_line(r.program_path)) +
         "\n"
         "Icon=" +
         entry_string(r.program_path) +
         "\n"
         "MimeType=x-scheme-handler/" +
         r.scheme +
         ";\n"
         "NoDisplay=true\n"
         "Terminal=false\n";
}

std::string desktop_file_name(const SchemeRegistration& r) { return r.identifier + ".desktop"; }

std::string with_default_handler(std::string_view mimeapps, const SchemeRegistration& r) {
  const std::string key = "x-scheme-handler/" + r.scheme;
  const std::string entry = key + "=" + desktop_file_name(r);
  std::string out;
  // in_defaults is true while inside a [Default Applications] section, seen_defaults records that
  // one appeared at all, and written ensures the entry is emitted only once.
  bool in_defaults = false, seen_defaults = false, written = false;
  // On leaving a defaults section that held no line for the key, the entry goes at that section's
  // end, before the next header is copied; any later [Default Applications] section then gets
  // none.
  auto finish_section = [&] {
    if (in_defaults && !written) out += entry + "\n";
    written = written || in_defaults;
  };
  while (!mimeapps.empty()) {
    const auto end = mimeapps.find('\n');
    const std::string_view line = mimeapps.substr(0, end);
    mimeapps.remove_prefix(end == std::string_view::npos ? mimeapps.size() : end + 1);
    const std::string_view bare = trim_line(line);
    if (bare.starts_with('[')) {
      finish_section();
      in_defaults = bare == "[Default Applications]";
      seen_defaults = seen_defaults || in_defaults;
    } else if (in_defaults && bare.starts_with(key) && trim_line(bare.substr(key.size())).starts_with('=')) {
      if (!written) out += entry + "\n";
      written = true;
      continue;
    }
    // A kept line keeps its own CR, and it ends with '\n' even when it was the last line and had
    // none.
    out.append(line).push_back('\n');
  }
  finish_section();
  // With no such section, a new one is appended, set off by a blank line unless the input was
  // empty; empty input yields just the header and the entry.
  if (!seen_defaults) out += (out.empty() ? "" : "\n") + std::string("[Default Applications]\n") + entry + "\n";
  return out;
}

}  // namespace ambrelin::platform
