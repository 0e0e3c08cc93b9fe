/*
 * Tests the embedded page assets. It checks that the built-in table holds the page build's files
 * from the dist folder, and that get() gives back each stored entry's exact bytes or nothing. It
 * also checks how request paths become keys, and that serve_asset falls back from a path to its
 * ".html" form, its "/index.html" form, and then the page shell. HandTable builds small tables
 * under chosen keys over stored bytes taken from the real table, so decoding and serving can be
 * tested apart from the build's own files.
 */
#include "core/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "testing/support.h"

namespace ambrelin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Folder of the page files on disk; entries in the embedded table are compared against these files
// byte for byte.
const fs::path kDist = AMBRELIN_DIST;
constexpr std::string_view kScriptKey = "/assets/index-ALP-p1xD.js";

// A function-local static, so the real table is wrapped once, on first use, and shared by every
// test.
const EmbeddedAssets& page() {
  static const EmbeddedAssets assets(embedded_asset_table());
  return assets;
}

std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  for (const auto& item : fs::recursive_directory_iterator(kDist))
    if (item.is_regular_file())
      files["/" + item.path().lexically_relative(kDist).generic_string()] = testing::read_all(item.path());
  return files;
}

// A table of our own over stored bytes taken from the page's table, under keys of our choosing.
struct HandTable {
  // build_perfect_hash gives key_of_slot, the index of the given entry that lands in each slot,
  // and entries are reordered so that position i holds that entry; the two script-hash fields of
  // the table are left empty.
  explicit HandTable(std::vector<AssetEntry> given) : entries(std::move(given)) {
    std::vector<std::string_view> keys;
    for (const auto& e : entries) keys.push_back(e.key);
    // The given keys must be distinct: build_perfect_hash refuses duplicates, as
    // RefusesDuplicateKeys shows.
    auto hash = build_perfect_hash(keys);
    std::vector<AssetEntry> in_slots;
    for (std::size_t k : hash->key_of_slot) in_slots.push_back(entries[k]);
    entries = std::move(in_slots);
    displacements = hash->displacements;
    table = {hash->hash_key, displacements, entries, {}, {}};
  }
  std::vector<AssetEntry> entries;
  std::vector<Displacement> displacements;
  AssetTable table;
};

// Walks every entry for an exact key match; on a miss it records a test failure and returns an
// empty span so the calling test can go on.
std::span<const std::uint8_t> stored_of(std::string_view key) {
  for (const auto& e : page().iterate())
    if (e.key == key) return e.stored;
  ADD_FAILURE() << "no entry " << key;
  return {};
}

TEST(EmbeddedAssets, HoldsTheSixFilesOfThePageBuild) {
  std::vector<std::string> keys;
  for (const auto& e : page().iterate()) keys.emplace_back(e.key);
  // Sorted because iterate() goes in slot order, not name order.
  std::ranges::sort(keys);
  EXPECT_THAT(keys, ElementsAre("/assets/icon-C-WdgIBv.png", "/assets/index-ALP-p1xD.js", "/assets/index-srhYuAv7.css",
                                "/index.html", "/vite.svg", "/vue.svg"));
}

TEST(EmbeddedAssets, GetGivesEachFileByteForByte) {
  const auto files = dist_files();
  // The same six files the keys test names, so the disk and the table hold the same set.
  ASSERT_EQ(files.size(), 6u);
  for (const auto& [key, bytes] : files) {
    const auto got = page().get(key);
    ASSERT_TRUE(got) << key;
    EXPECT_EQ(*got, bytes) << key;
    // Stored bytes shorter than the file show that each entry is kept compressed.
    EXPECT_LT(stored_of(key).size(), bytes.size()) << key << " is stored compressed";
  }
}

// get() matches keys exactly, with no normalizing: a missing leading slash, a different case, a
// trailing slash or space, a doubled slash, or a prefix of a real key all miss.
TEST(EmbeddedAssets, GetOfAKeyThatNamesNoEntryGivesNothing) {
  for (std::string_view key : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/index.htm", "/index.html ",
                               "/assets/index-ALP-p1xD.j", "/assets//index-ALP-p1xD.js", "/nothing"})
    EXPECT_FALSE(page().get(key)) << "'" << key << "'";
  // The length 12 takes in the NUL byte, so the key must be compared over its full length, not as
  // a C string.
  EXPECT_FALSE(page().get(std::string_view("/index.html\0", 12)));
}

// Each case puts its bytes alone under "/index.html"; get() gives a value only when the stored
// data is one whole, complete stream with nothing after it.
TEST(EmbeddedAssets, StoredDataThatDoNotDecompressGiveNothing) {
  const auto good = stored_of("/index.html");
  std::vector<std::uint8_t> garbage = {0x1b, 0xff, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9a};
  // One extra byte after a complete stream must already make decoding fail.
  std::vector<std::uint8_t> trailing(good.begin(), good.end());
  trailing.push_back(0);
  struct Case {
    std::string_view name;
    std::span<const std::uint8_t> stored;
    bool decodes;
  };
  const Case cases[] = {
      {"the whole stream", good, true},
      {"a truncated stream", good.first(good.size() - 4), false},
      {"bytes after the stream", trailing, false},
      {"no Brotli at all", garbage, false},
      {"nothing stored", {}, false},
  };
  for (const auto& c : cases) {
    HandTable hand({{"/index.html", c.stored}});
    EXPECT_EQ(EmbeddedAssets(hand.table).get("/index.html").has_value(), c.decodes) << c.name;
  }
}

// A value-initialized table has no entries, so even "/", which otherwise falls back to the shell,
// gives nothing.
TEST(EmbeddedAssets, AnEmptyTableHoldsNothing) {
  const AssetTable empty{};
  EXPECT_FALSE(EmbeddedAssets(empty).get("/index.html"));
  EXPECT_FALSE(serve_asset(EmbeddedAssets(empty), "/"));
}

// The table-wide list comes first, then the entries of the page whose key matches; a page with no
// entry of its own gets only the list.
TEST(EmbeddedAssets, ScriptHashesAddThePagesOwnEntries) {
  constexpr std::string_view list[] = {"'sha256-list'"};
  constexpr std::string_view own[] = {"'sha256-own'"};
  const PageScriptHashes pages[] = {{"/about.html", own}};
  const AssetTable table{0, {}, {}, list, pages};
  EXPECT_THAT(EmbeddedAssets(table).script_hashes("/about.html"), ElementsAre("'sha256-list'", "'sha256-own'"));
  EXPECT_THAT(EmbeddedAssets(table).script_hashes("/index.html"), ElementsAre("'sha256-list'"));
}

struct KeyCase {
  std::string_view path, key;
};
// Examples: "" and "/" become "/index.html"; "/%2Fvue.svg" decodes to "//vue.svg", then the
// doubled slash collapses; "." segments drop but ".." stays; malformed escapes stay as text; an
// escape giving invalid UTF-8 becomes the replacement character; trailing slashes drop.
constexpr KeyCase kKeys[] = {
    {"", "/index.html"},
    {"/", "/index.html"},
    {"//", "/index.html"},
    {"/index.html", "/index.html"},
    {"index.html", "/index.html"},
    {"/assets/index-ALP-p1xD.js/", "/assets/index-ALP-p1xD.js"},
    {"/assets%2Findex-ALP-p1xD.js", "/assets/index-ALP-p1xD.js"},
    {"/%2Fvue.svg", "/vue.svg"},
    {"/a%20b%e2%82%AC", "/a b\xe2\x82\xac"},
    {"/a//b/./c", "/a/b/c"},
    {"/a/../b", "/a/../b"},
    {"/%zz%4", "/%zz%4"},
    {"/%ff", "/\xef\xbf\xbd"},
    {"/help/", "/help"},
    {"/help//", "/help"},
};

TEST(AssetKeyForPath, DropsSlashesDecodesAndJoinsTheParts) {
  for (const auto& c : kKeys) EXPECT_EQ(asset_key_for_path(c.path), c.key) << "'" << c.path << "'";
}

TEST(ServeAsset, PathsThatNameNoFileYieldThePageShell) {
  const std::string shell = testing::read_all(kDist / "index.html");
  // Includes a different case and an escaped NUL: any path without a file of its own gets the
  // shell's key, bytes and type.
  for (std::string_view path : {"/", "", "/index.html", "/index", "/nothing", "/help/deep/link", "/assets/",
                                "/assets/missing.js", "/INDEX.HTML", "/%00"}) {
    const auto served = serve_asset(page(), path);
    ASSERT_TRUE(served) << path;
    EXPECT_EQ(served->key, "/index.html") << path;
    EXPECT_EQ(served->bytes, shell) << path;
    EXPECT_EQ(served->mime_type, "text/html") << path;
  }
}

TEST(ServeAsset, ServesEveryFileUnderItsPath) {
  struct Case {
    std::string_view path, key, mime_type;
  };
  const Case cases[] = {
      {"/assets/index-ALP-p1xD.js", kScriptKey, "text/javascript"},
      {"/assets/index-srhYuAv7.css", "/assets/index-srhYuAv7.css", "text/css"},
      {"/assets/icon-C-WdgIBv.png", "/assets/icon-C-WdgIBv.png", "image/png"},
      {"/vite.svg", "/vite.svg", "image/svg+xml"},
      {"/vue.svg/", "/vue.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(page(), c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key);
    // Drops the key's leading slash to find the same file under kDist.
    EXPECT_EQ(served->bytes, testing::read_all(kDist / fs::path(std::string(c.key.substr(1)))));
    EXPECT_EQ(served->mime_type, c.mime_type);
  }
}

TEST(ServeAsset, TriesHtmlThenIndexHtmlThenThePageShell) {
  // Each key borrows another file's stored bytes, so the bytes served show which entry was picked.
  HandTable hand({{"/index.html", stored_of("/index.html")},
                  {"/about.html", stored_of("/vue.svg")},
                  {"/docs/index.html", stored_of("/vite.svg")},
                  {"/docs.html.html", stored_of(kScriptKey)}});
  const EmbeddedAssets assets(hand.table);
  struct Case {
    std::string_view path, key;
  };
  // Trace "/docs/": its key is "/docs"; there is neither "/docs" nor "/docs.html", so
  // "/docs/index.html" is served. "/docs/other" matches none of the three forms and gets the
  // shell.
  const Case cases[] = {
      {"/about", "/about.html"},      {"/about.html", "/about.html"},    {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"}, {"/docs.html", "/docs.html.html"}, {"/docs/index", "/docs/index.html"},
      {"/docs/other", "/index.html"}, {"/elsewhere", "/index.html"},
  };
  for (const auto& c : cases) {
    const auto served = serve_asset(assets, c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->bytes, assets.get(c.key)) << c.path;
  }
}

TEST(ServeAsset, WithoutAPageShellAnUnknownPathGivesNothing) {
  HandTable hand({{"/about.html", stored_of("/vue.svg")}});
  // "/" maps to "/index.html", which this table lacks, so there is no shell to fall back to.
  EXPECT_FALSE(serve_asset(EmbeddedAssets(hand.table), "/"));
  EXPECT_TRUE(serve_asset(EmbeddedAssets(hand.table), "/about"));
}

TEST(AssetMimeType, GoesByTheExtension) {
  struct Case {
    std::string_view key, type;
  };
  // The extension is matched without regard to case, and only the last one counts: ".tar.gz" and a
  // dot in a folder name give the generic type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/a/B.JS", "text/javascript"},
      {"/x.css", "text/css"},
      {"/x.png", "image/png"},
      {"/x.svg", "image/svg+xml"},
      {"/x", "application/octet-stream"},
      {"/x.tar.gz", "application/octet-stream"},
      {"/x.d/file", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.key), c.type) << c.key;
}

// Slots are checked against the builder's own promise: every key alone in its slot.
TEST(BuildPerfectHash, GivesEveryKeyASlotOfItsOwn) {
  // Sizes from one key to many; multiples of 7919 keep every generated name distinct.
  for (std::size_t n : {1u, 2u, 5u, 6u, 7u, 31u, 200u}) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < n; ++i) texts.push_back("/assets/file-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(texts.begin(), texts.end());
    const auto hash = build_perfect_hash(keys);
    ASSERT_TRUE(hash) << n;
    ASSERT_EQ(hash->key_of_slot.size(), n);
    for (std::size_t slot = 0; slot < n; ++slot) {
      const std::string_view key = keys[hash->key_of_slot[slot]];
      // Hashing the key again and applying the displacements must land on the very slot the
      // builder gave it.
      EXPECT_EQ(perfect_hash_slot(perfect_hash_key_hash(key, hash->hash_key), hash->displacements, n), slot) << key;
    }
    // No equal neighbours after sorting means each key index appears in exactly one slot.
    auto sorted = hash->key_of_slot;
    std::ranges::sort(sorted);
    EXPECT_EQ(std::ranges::adjacent_find(sorted), sorted.end()) << n;
  }
}

TEST(BuildPerfectHash, RefusesDuplicateKeys) {
  const std::string_view keys[] = {"/a", "/b", "/a"};
  EXPECT_FALSE(build_perfect_hash(keys));
}

}  // namespace
}  // namespace ambrelin
