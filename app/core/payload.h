#pragma once
// What every road of a document shares: the file-name gate, payload decoding, the program's
// temporary folder, the fixed error texts and recipient lists.
#include <expected>
#include <filesystem>
#include <memory>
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
// The same, trimming the name where it lies: a long name is not copied.
[[nodiscard]] std::expected<std::string, std::string> validate_owned_file_name(
    std::string&& name, std::optional<std::string_view> extension);

[[nodiscard]] bool extension_matches(std::optional<std::string_view> extension, std::string_view expected);

// The extension of a plain name: after its last ".", none when the only "." leads the name.
[[nodiscard]] std::optional<std::string_view> name_extension(std::string_view name);

// Drops everything up to the first "," (a data-URL prefix), then decodes strict base64.
[[nodiscard]] std::expected<std::string, std::string> decode_base64_payload(std::string_view payload,
                                                                            const FreshBuffer& fresh = {});
// The same in the payload's own buffer, which then holds the bytes: no second buffer is made.
[[nodiscard]] std::expected<std::string, std::string> decode_owned_base64_payload(std::string&& payload);
// The same for a payload that came in pieces, each decoded in its own buffer: the pieces then hold
// the bytes in turn. The result and its messages are those of the joined text.
[[nodiscard]] std::expected<void, std::string> decode_owned_payload_pieces(std::span<std::string> pieces);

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
  // As Base64Decoder's; a "," past the prefix so far starts the bytes anew.
  std::string_view decoded() const { return base64_.decoded(); }
  void drop_decoded() { base64_.drop_decoded(); }
  bool past_prefix() const { return past_prefix_; }
  [[nodiscard]] std::expected<std::string, std::string> finish() &&;
  void reset();  // for a new text; keeps the room

 private:
  Base64Decoder base64_;
  bool past_prefix_ = false;
};

// A request's document: bytes decoded whole, or in the texts they came in, or a payload decoded as
// its text arrives straight into an unnamed file of the program's temporary folder, a block at a
// time, so that the document is never held in memory. Its faults wait for their turn among the
// request's checks; a document never committed leaves no file.
class DecodedDocument {
 public:
  // Bytes decoded whole (or their decoder's "Decoding failed: …").
  DecodedDocument(std::expected<std::string, std::string> whole);  // NOLINT: a decoded payload is one
  // The texts of one payload, decoded where they lie (decode_owned_payload_pieces).
  explicit DecodedDocument(std::vector<std::string> texts);
  // To be fed the payload's text; its file is made in the folder that app_temp_dir gives.
  explicit DecodedDocument(Desktop& desktop);

  void feed(std::string_view text);
  void finish();  // at the text's end

  // "Decoding failed: …", or nothing.
  const std::string* error() const { return error_ ? &*error_ : nullptr; }
  // Of the decoded bytes; for prefixes of up to kHeadSize bytes.
  bool starts_with(std::string_view prefix) const;
  static constexpr std::size_t kHeadSize = 8;

  // Bytes in memory are written by the caller, whole or in turn; a fed document is committed under
  // the name in the folder, replacing what is there. Either way the document is no longer held.
  // The error is the one of the first write that failed, or of the naming.
  bool in_memory() const { return !feeding_; }
  bool whole() const { return !feeding_ && !in_pieces_; }
  std::string_view bytes() const { return whole_; }  // of a whole document only
  // The bytes of a document in memory in turn, in blocks worth a write; valid while it is held.
  NextPiece pieces() const;
  [[nodiscard]] Result<void> commit(const std::filesystem::path& dir, const std::string& name);
  void release();

 private:
  void write(std::string_view bytes);
  Desktop* desktop_ = nullptr;
  bool feeding_ = false;
  bool in_pieces_ = false;
  std::string whole_;
  std::vector<std::string> pieces_;
  std::optional<std::string> error_;
  std::string head_;
  PayloadDecoder decoder_;
  std::unique_ptr<TempFile> file_;
  std::optional<std::error_code> write_error_;  // of the file's making or a write
};

// Gives back the path text unchanged on success.
[[nodiscard]] Outcome save_base64_file(Desktop& desktop, std::string payload, std::string_view path);
// The same for a document in memory: its bytes, or the decoder's error text, returned as it is.
[[nodiscard]] Outcome save_decoded_file(Desktop& desktop, const DecodedDocument& document, std::string_view path);

[[nodiscard]] std::expected<std::filesystem::path, std::error_code> app_temp_dir(const AppHandle& app);
// The same folder for the roads that hold a desktop but no application handle.
[[nodiscard]] std::expected<std::filesystem::path, std::error_code> app_temp_dir(Desktop& desktop);

[[nodiscard]] std::string temp_dir_error(std::error_code error);
[[nodiscard]] std::string save_file_error(std::string_view error);
[[nodiscard]] std::string resolve_path_error(std::string_view path, std::error_code error);
[[nodiscard]] std::string attachment_write_error(std::error_code error);
[[nodiscard]] std::string attachment_path_error(std::error_code error);

}  // namespace ambrelin
