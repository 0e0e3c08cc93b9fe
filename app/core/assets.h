#pragma once
// The embedded assets: the built page's files, Brotli-compressed in the program image, found by
// a perfect hash over their keys and decompressed on every get. Also the rules by which the
// window turns a requested path into a key. No OS call: the window serves what these return.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/perfect_hash.h"

namespace ambrelin {

// A key is "/" and the file's path inside the page build's output, "/" between folders.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;  // Brotli
};

struct PageScriptHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

// The compiled form the build writes: entries in slot order, the perfect hash's data, the
// script-hash list ("'sha256-…'" source forms) and the per-page hash table.
struct AssetTable {
  std::uint64_t hash_key = 0;
  std::span<const Displacement> displacements;
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;
  std::span<const PageScriptHashes> page_script_hashes;
};

// The table of the page in dist/, generated when the program is built.
const AssetTable& embedded_asset_table();

// Nothing when the bytes are not one whole Brotli stream.
[[nodiscard]] std::optional<std::string> brotli_decode(std::span<const std::uint8_t> stored);

// The asset operations. Stateless over a table that lives as long as the program, so any
// thread may call them.
class EmbeddedAssets {
 public:
  explicit EmbeddedAssets(const AssetTable& table) : table_(table) {}

  // The decompressed bytes of the entry with exactly this key, in a fresh buffer.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;

  // Every entry as (key, stored bytes), in table order.
  std::span<const AssetEntry> iterate() const { return table_.entries; }

  // The script-hash list, then the page's own entries of the per-page hash table.
  std::vector<std::string_view> script_hashes(std::string_view page_key) const;

 private:
  const AssetEntry* find(std::string_view key) const;

  const AssetTable& table_;
};

// The key of a requested URL path (no query or fragment): one trailing "/" dropped, the rest
// percent-decoded, one leading "/" dropped, empty meaning "index.html", and the parts joined
// with "/" behind a leading "/".
[[nodiscard]] std::string asset_key_for_path(std::string_view path);

struct ServedAsset {
  std::string key;
  std::string bytes;
  std::string_view mime_type;
};

// What the window serves for a requested path: the key, then the key with ".html", then with
// "/index.html", then the page shell, so that a path that names no file yields the page shell.
[[nodiscard]] std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view path);

// The content type by the key's extension; "application/octet-stream" for any other.
[[nodiscard]] std::string_view asset_mime_type(std::string_view key);

}  // namespace ambrelin
