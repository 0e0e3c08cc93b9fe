/*
 * Maps a requested URL path to one embedded file and its content type. serve_asset turns the path
 * into a key with asset_key_for_path, then tries a fixed list of candidate keys through
 * EmbeddedAssets::get. get locates the one slot the perfect hash gives for a key, confirms the
 * stored key matches, and Brotli-decodes that entry's bytes. The content type is chosen from the
 * matched candidate's extension, not from the path that was asked for.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/text.h"
#include "core/url.h"

namespace ambrelin {
namespace {

constexpr std::string_view kPageShellKey = "/index.html";

}  // namespace

std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // Starts with at least the stored size, or 64 bytes, and doubles whenever the output fills, so a
  // large file needs only a few reallocations.
  std::string out(std::max<std::size_t>(stored.size(), 64), '\0');
  std::size_t available_in = stored.size();
  const std::uint8_t* next_in = stored.data();
  std::size_t written = 0;
  for (;;) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const auto result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // The decoder moves next_out forward and shrinks available_out, so the bytes written so far
    // are the buffer size minus the room left.
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // A truncated stream, a broken one, or bytes after its end: none of them is the file.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
    out.resize(written);
    return out;
  }
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
  if (table_.entries.empty() || table_.displacements.empty()) return nullptr;
  const std::uint64_t hash = perfect_hash_key_hash(key, table_.hash_key);
  // A perfect hash gives every key a slot, including keys that are not in the table, so the stored
  // key must be compared before the entry counts as found.
  const AssetEntry& candidate = table_.entries[perfect_hash_slot(hash, table_.displacements, table_.entries.size())];
  return candidate.key == key ? &candidate : nullptr;
}

std::optional<std::string> EmbeddedAssets::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (!entry) return std::nullopt;
  return brotli_decode(entry->stored);
}

std::vector<std::string_view> EmbeddedAssets::script_hashes(std::string_view page_key) const {
  std::vector<std::string_view> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  for (const auto& page : table_.page_script_hashes)
    if (page.page == page_key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  return hashes;
}

std::string asset_key_for_path(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding happens before the split, so an encoded "%2F" acts as a folder separator.
  const std::string decoded = percent_decode_text(path);
  std::string_view rest = decoded;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) rest = "index.html";

  // Empty and "." parts name nothing of their own.
  std::string key;
  // Example: "/docs/./a//b/" becomes "docs/./a//b" and then "/docs/a/b"; both "" and "/" become
  // "/index.html".
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
  }
  return key;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path) {
  const std::string key = asset_key_for_path(path);
  // The page shell is tried last, so nothing is returned only when the shell itself is missing or
  // does not decode.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string(kPageShellKey)}) {
    if (auto bytes = assets.get(candidate)) {
      const std::string_view mime_type = asset_mime_type(candidate);
      return ServedAsset{std::move(candidate), std::move(*bytes), mime_type};
    }
  }
  return std::nullopt;
}

std::string_view asset_mime_type(std::string_view key) {
  struct Type {
    std::string_view extension, mime_type;
  };
  static constexpr std::array kTypes{
      Type{".html", "text/html"},   Type{".js", "text/javascript"},    Type{".mjs", "text/javascript"},
      Type{".css", "text/css"},     Type{".png", "image/png"},         Type{".svg", "image/svg+xml"},
      Type{".ico", "image/x-icon"}, Type{".json", "application/json"}, Type{".txt", "text/plain"},
      Type{".woff2", "font/woff2"}, Type{".wasm", "application/wasm"},
  };
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // The extension runs from the last dot of the last path part, so "/v1.2/app" has none. Case is
  // ignored in the match: ".CSS" gives "text/css".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string_view extension = name.substr(dot);
    for (const auto& type : kTypes)
      if (equals_ignoring_ascii_case(extension, type.extension)) return type.mime_type;
  }
  return "application/octet-stream";
}

}  // namespace ambrelin
