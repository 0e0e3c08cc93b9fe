/*
 * Converts between filesystem paths and UTF-8 text: path_text passes the path's UTF-8 form through
 * lossy_utf8, and path_from_text reads the text as UTF-8.
 */
#include "core/paths.h"

#include "core/text.h"

namespace ambrelin {

std::string path_text(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return lossy_utf8({reinterpret_cast<const char*>(u8.data()), u8.size()});
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string_view without_extended_prefix(std::string_view path) {
  // Only these four leading bytes are dropped; any other text, a shorter one included, is returned
  // unchanged.
  if (path.starts_with("\\\\?\\")) path.remove_prefix(4);
  return path;
}

}  // namespace ambrelin
