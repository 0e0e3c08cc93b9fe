#pragma once
// What every road of a document shares: the file-name gate, payload decoding, the program's
// temporary folder, the fixed error texts and recipient lists.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/app_handle.h"
#include "core/base64.h"
#include "core/outcome.h"

namespace ambrelin {

// The URL scheme of the deep links, and the name of the program's temporary folder.
inline constexpr std::string_view DEEP_LINK_SCHEME = "vsk-ambrelin";

// The name is the one gate for names from outside: every write under such a name goes through it.
[[nodiscard]] std::expected<std::string, std::string> validate_file_name(std::string_view name,
                                                                         std::optional<std::string_view> extension);

[[nodiscard]] bool extension_matches(std::optional<std::string_view> extension, std::string_view expected);

// The extension of a plain name: after its last ".", none when the only "." leads the name.
[[nodiscard]] std::optional<std::string_view> name_extension(std::string_view name);

// Drops everything up to the first "," (a data-URL prefix), then decodes strict base64.
std::expected<std::string, std::string> decode_base64_payload(std::string_view payload, const FreshBuffer& fresh = {});

// The desktop's large-page advice for a decoder's output; the desktop must outlive its use.
inline FreshBuffer large_pages_of(Desktop& desktop) {
  return [&desktop](std::span<char> buffer) { desktop.prefer_large_pages(buffer); };
}

// The same fed in pieces as the payload's text arrives; the result and its messages are the same.
class PayloadDecoder {
 public:
  void reserve(std::size_t text_size, const FreshBuffer& fresh = {}) { base64_.reserve(text_size, fresh); }
  std::span<char> room() { return base64_.room(); }
  void feed(std::string_view piece);
  [[nodiscard]] std::expected<std::string, std::string> finish() &&;
  void reset();  // for a new text; keeps the room

 private:
  Base64Decoder base64_;
  bool past_prefix_ = false;
};

// Gives back the path text unchanged on success.
Outcome save_base64_file(Desktop& desktop, std::string_view payload, std::string_view path);
// The same for a payload decoded already: its bytes, or the decoder's error text, returned as it is.
Outcome save_decoded_file(Desktop& desktop, const std::expected<std::string, std::string>& bytes,
                          std::string_view path);

[[nodiscard]] std::expected<std::filesystem::path, std::error_code> app_temp_dir(const AppHandle& app);
// The same folder for the roads that hold a desktop but no application handle.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> app_temp_dir(Desktop& desktop);

[[nodiscard]] std::string temp_dir_error(std::error_code error);
[[nodiscard]] std::string save_file_error(std::string_view error);
[[nodiscard]] std::string resolve_path_error(std::string_view path, std::error_code error);
[[nodiscard]] std::string attachment_write_error(std::error_code error);
[[nodiscard]] std::string attachment_path_error(std::error_code error);

[[nodiscard]] std::vector<std::string> split_recipients(std::string_view text);

}  // namespace ambrelin
