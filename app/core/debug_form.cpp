#include "core/debug_form.h"

#include <array>
#include <cstdio>
#include <utility>

#include "core/text.h"
#include "core/unicode.h"

namespace ambrelin {
namespace {

std::string quoted(std::string_view text, bool escape_single_quote) {
  const std::string valid = lossy_utf8(text);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < valid.size()) {
    // `start` keeps the code point's first byte, since next_code_point moves i past it and a
    // printable code point is copied as its byte span.
    const std::size_t start = i;
    const char32_t c = unicode::next_code_point(valid, i);
    switch (c) {
      case 0: out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      // Escaped for paths only; plain texts keep the quote bare.
      case '\'': out += escape_single_quote ? "\\'" : "'"; continue;
      default: break;
    }
    if (unicode::properties(c).grapheme_extend() || !unicode::is_printable(c)) {
      char code[16];
      std::snprintf(code, sizeof code, "\\u{%x}", static_cast<unsigned>(c));
      out += code;
    } else {
      out.append(valid, start, i - start);
    }
  }
  out += '"';
  return out;
}

// The kind of a system error, by the names users of the console lines know.
std::string_view error_kind(std::error_code error) {
  // Matching goes by error condition, so each row names a portable condition; two of them map to
  // PermissionDenied, and any other code reads Uncategorized.
  static constexpr std::array<std::pair<std::errc, std::string_view>, 12> kKinds = {{
      {std::errc::no_such_file_or_directory, "NotFound"},
      {std::errc::permission_denied, "PermissionDenied"},
      {std::errc::operation_not_permitted, "PermissionDenied"},
      {std::errc::file_exists, "AlreadyExists"},
      {std::errc::not_a_directory, "NotADirectory"},
      {std::errc::is_a_directory, "IsADirectory"},
      {std::errc::invalid_argument, "InvalidInput"},
      {std::errc::filename_too_long, "InvalidFilename"},
      {std::errc::too_many_symbolic_link_levels, "FilesystemLoop"},
      {std::errc::read_only_file_system, "ReadOnlyFilesystem"},
      {std::errc::no_space_on_device, "StorageFull"},
      {std::errc::directory_not_empty, "DirectoryNotEmpty"},
  }};
  for (const auto& [code, kind] : kKinds)
    if (error == code) return kind;
  return "Uncategorized";
}

}  // namespace

std::string debug_text(std::string_view text) { return quoted(text, false); }

std::string debug_path(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return quoted({reinterpret_cast<const char*>(u8.data()), u8.size()}, true);
}

std::string debug_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  // Items are joined by a comma and a blank: the texts a and b give ["a", "b"].
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + debug_text(texts[i]);
  return out + "]";
}

std::string debug_resolved(const std::expected<std::filesystem::path, std::error_code>& resolved) {
  if (resolved) return "Ok(" + debug_path(*resolved) + ")";
  const auto& e = resolved.error();
  // The result has the shape Err(Os { code: N, kind: NotFound, message: "..." }), with the message
  // quoted like any text.
  return "Err(Os { code: " + std::to_string(e.value()) + ", kind: " + std::string(error_kind(e)) +
         ", message: " + debug_text(e.message()) + " })";
}

}  // namespace ambrelin
