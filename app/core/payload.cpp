#include "core/payload.h"

#include <algorithm>

#include "core/base64.h"
#include "core/text.h"
#include "core/paths.h"
#include "core/system_error.h"

namespace ambrelin {

std::optional<std::string_view> name_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool extension_matches(std::optional<std::string_view> extension, std::string_view expected) {
  return extension && equals_ignoring_ascii_case(*extension, expected);
}

namespace {

// The error of a trimmed name, if any.
std::optional<std::string> file_name_error(std::string_view trimmed, std::optional<std::string_view> extension) {
  if (trimmed.empty() || trimmed == "." || trimmed == ".." || trimmed.find_first_of("/\\:") != std::string_view::npos)
    return "file_name must be a plain file name without a path";
  if (extension && !extension_matches(name_extension(trimmed), *extension))
    return "file_name must have a ." + std::string(*extension) + " extension";
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> validate_file_name(std::string_view name,
                                                           std::optional<std::string_view> extension) {
  const std::string_view trimmed = trim_white_space(name);
  if (auto error = file_name_error(trimmed, extension)) return std::unexpected(std::move(*error));
  return std::string(trimmed);
}

std::expected<std::string, std::string> validate_owned_file_name(std::string&& name,
                                                                 std::optional<std::string_view> extension) {
  const std::string_view trimmed = trim_white_space(name);
  if (auto error = file_name_error(trimmed, extension)) return std::unexpected(std::move(*error));
  const std::size_t from = trimmed.data() - name.data();
  name.resize(from + trimmed.size());
  name.erase(0, from);
  return std::move(name);
}

std::expected<std::string, std::string> decode_base64_payload(std::string_view payload, const FreshBuffer& fresh) {
  PayloadDecoder decoder;
  decoder.reserve(payload.size(), fresh);
  decoder.feed(payload);
  return std::move(decoder).finish();
}

std::expected<std::string, std::string> decode_owned_base64_payload(std::string&& payload) {
  std::string pieces[1] = {std::move(payload)};
  if (auto decoded = decode_owned_payload_pieces(pieces); !decoded) return std::unexpected(std::move(decoded.error()));
  return std::move(pieces[0]);
}

// As PayloadDecoder::feed, but a piece's bytes are written over its own symbols: a "," is looked
// for only where nothing was written yet, which is where it can be, as what lies before is symbols.
std::expected<void, std::string> decode_owned_payload_pieces(std::span<std::string> pieces) {
  Base64Decoder base64;
  bool past_prefix = false;
  std::string none;  // what comes before the first piece
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string& piece = pieces[i];
    std::string& earlier = i == 0 ? none : pieces[i - 1];
    std::size_t from = 0;
    if (!past_prefix) {
      std::size_t comma = std::string::npos;
      if (base64.refused()) {
        comma = piece.find(',');
        if (comma == std::string::npos) {
          (void)base64.feed_in_place(piece, 0, earlier);  // refused already: it only counts the symbols
          piece.clear();
          continue;
        }
      } else {
        std::size_t kept = 0;
        const std::size_t written = base64.feed_in_place(piece, 0, earlier, &kept);
        comma = piece.find(',', kept);
        if (comma == std::string::npos) {
          piece.resize(written);
          continue;
        }
      }
      base64.reset();
      past_prefix = true;
      for (std::size_t j = 0; j < i; ++j) pieces[j].clear();
      from = comma + 1;
    }
    piece.resize(base64.feed_in_place(piece, from, earlier));
  }
  auto tail = std::move(base64).finish();
  if (!tail) return std::unexpected("Decoding failed: " + tail.error());
  if (!pieces.empty()) pieces.back() += *tail;  // within the last text's room
  return {};
}

// Until a "," is seen the text may be all payload, so it is decoded from its start; the first
// "," then starts it anew. A "," is no symbol: while the decoder takes every byte, only the few
// it holds back undecoded may be one, which spares a payload without a prefix a second pass.
void PayloadDecoder::feed(std::string_view piece) {
  if (!past_prefix_) {
    const bool clean = !base64_.refused();
    if (clean) base64_.feed(piece);
    const std::size_t from = clean && !base64_.refused() ? piece.size() - std::min<std::size_t>(piece.size(), 4) : 0;
    const auto comma = piece.find(',', from);
    if (comma == std::string_view::npos) {
      if (!clean) base64_.feed(piece);
      return;
    }
    base64_.reset();
    past_prefix_ = true;
    piece.remove_prefix(comma + 1);
  }
  base64_.feed(piece);
}

std::expected<std::string, std::string> PayloadDecoder::finish() && {
  auto bytes = std::move(base64_).finish();
  if (!bytes) return std::unexpected("Decoding failed: " + bytes.error());
  return bytes;
}

void PayloadDecoder::reset() {
  base64_.reset();
  past_prefix_ = false;
}

namespace {

// Decoded bytes are written in blocks of about this size: few writes, and little held.
constexpr std::size_t kWriteBlock = std::size_t{1} << 20;

}  // namespace

DecodedDocument::DecodedDocument(std::expected<std::string, std::string> whole) {
  if (whole)
    whole_ = std::move(*whole);
  else
    error_ = std::move(whole.error());
}

DecodedDocument::DecodedDocument(std::vector<std::string> texts) : in_pieces_(true), pieces_(std::move(texts)) {
  if (auto decoded = decode_owned_payload_pieces(pieces_); !decoded) {
    error_ = std::move(decoded.error());
    pieces_.clear();
  }
  for (const auto& piece : pieces_) {
    if (head_.size() == kHeadSize) break;
    head_.append(piece.substr(0, kHeadSize - head_.size()));
  }
}

DecodedDocument::DecodedDocument(Desktop& desktop) : desktop_(&desktop), feeding_(true) {
  decoder_.reserve(kWriteBlock / 3 * 4 * 2);
}

void DecodedDocument::feed(std::string_view text) {
  const bool had_prefix = decoder_.past_prefix();
  decoder_.feed(text);
  if (!had_prefix && decoder_.past_prefix()) {
    // What came before the first "," was a prefix after all, and so was all that was written.
    file_.reset();
    write_error_.reset();
    head_.clear();
  }
  if (decoder_.decoded().size() >= kWriteBlock) {
    write(decoder_.decoded());
    decoder_.drop_decoded();
  }
}

void DecodedDocument::finish() {
  auto rest = std::move(decoder_).finish();
  decoder_ = PayloadDecoder();
  if (!rest) {
    error_ = std::move(rest.error());
    file_.reset();
    return;
  }
  write(*rest);  // an empty document is a file too
}

void DecodedDocument::write(std::string_view bytes) {
  if (head_.size() < kHeadSize) head_.append(bytes.substr(0, kHeadSize - head_.size()));
  if (!file_ && !write_error_) {
    auto dir = app_temp_dir(*desktop_);
    auto made = dir ? desktop_->create_temp_file(*dir) : std::unexpected(dir.error());
    if (made)
      file_ = std::move(*made);
    else
      write_error_ = made.error();
  }
  if (file_ && !write_error_)
    if (auto written = file_->write(bytes); !written) write_error_ = written.error();
}

bool DecodedDocument::starts_with(std::string_view prefix) const {
  return std::string_view(whole() ? whole_ : head_).starts_with(prefix);
}

// A transfer's pieces may be many and small: those are gathered into blocks, while a large one
// is given as it lies.
NextPiece DecodedDocument::pieces() const {
  if (!in_pieces_) return single_piece(whole_);
  return [this, next = std::size_t{0}, block = std::string()]() mutable -> Result<std::string_view> {
    block.clear();
    while (next < pieces_.size()) {
      const std::string& piece = pieces_[next];
      if (block.empty() && piece.size() >= kWriteBlock) return std::string_view(pieces_[next++]);
      if (block.size() + piece.size() > kWriteBlock) break;
      block += piece;
      ++next;
    }
    return std::string_view(block);
  };
}

Result<void> DecodedDocument::commit(const std::filesystem::path& dir, const std::string& name) {
  auto file = std::move(file_);
  if (write_error_) return std::unexpected(*write_error_);
  if (!file) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  return file->commit(dir, name);
}

void DecodedDocument::release() {
  whole_.clear();
  whole_.shrink_to_fit();
  pieces_.clear();
  pieces_.shrink_to_fit();
  file_.reset();
}

Outcome save_base64_file(Desktop& desktop, std::string payload, std::string_view path) {
  return save_decoded_file(desktop, DecodedDocument(decode_owned_base64_payload(std::move(payload))), path);
}

Outcome save_decoded_file(Desktop& desktop, const DecodedDocument& document, std::string_view path) {
  if (const auto* error = document.error()) return fail(*error);
  // Written beside and renamed into place: a reader never meets half a file.
  if (auto written = desktop.replace_file(path_from_text(path), document.pieces()); !written)
    return fail("Failed to write file to " + lossy_utf8(path) + ": " + system_error_text(written.error().error));
  return std::string(path);
}

std::expected<std::filesystem::path, std::error_code> app_temp_dir(const AppHandle& app) {
  return app_temp_dir(app.desktop());
}

std::expected<std::filesystem::path, std::error_code> app_temp_dir(Desktop& desktop) {
  auto temp = desktop.temp_dir();
  if (!temp) return std::unexpected(temp.error());
  auto dir = *temp / DEEP_LINK_SCHEME;
  if (auto made = desktop.create_private_dirs(dir); !made) return std::unexpected(made.error());
  return dir;
}

std::string temp_dir_error(std::error_code error) {
  return "Failed to set up temp directory: " + system_error_text(error);
}

std::string save_file_error(std::string_view error) { return "Failed to save file: " + std::string(error); }

std::string resolve_path_error(std::string_view path, std::error_code error) {
  return "Could not resolve path '" + lossy_utf8(path) + "': " + system_error_text(error);
}

std::string attachment_write_error(std::error_code error) {
  return "Failed to write email attachment: " + system_error_text(error);
}

std::string attachment_path_error(std::error_code error) {
  return "Could not resolve attachment path: " + system_error_text(error);
}

}  // namespace ambrelin
