// The build machine's generator of the embedded assets: its output for the page, against
// OpenSSL's SHA-256, and the tool itself on folders of our own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/assets.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

const fs::path kDist = AMBRELIN_DIST;

TEST(EmbeddedAssets, TheScriptHashIsTheSha256OfTheBuiltScript) {
  const std::string script = testing::read_all(kDist / "assets/index-ALP-p1xD.js");
  unsigned char digest[32];
  ASSERT_TRUE(EVP_Digest(script.data(), script.size(), digest, nullptr, EVP_sha256(), nullptr));
  // A 32-byte digest encodes to 44 base64 characters, and EVP_EncodeBlock also writes a
  // terminating NUL, hence 45. Resizing to the returned length drops the NUL.
  std::string base64(45, '\0');
  base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, sizeof digest));
  const std::string expected = "'sha256-" + base64 + "'";

  const EmbeddedAssets page(embedded_asset_table());
  // 8 characters for "'sha256-", 44 for the digest and 1 for the closing quote make 53.
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_THAT(page.script_hashes("/index.html"), ElementsAre(expected));
  EXPECT_THAT(page.script_hashes("/vue.svg"), ElementsAre(expected));  // the per-page table is empty
}

// The generator tool on folders of our own: the same files give the same source.
class EmbedTool : public testing::TempDirTest {
 protected:
  std::string run(const fs::path& folder, const std::string& name) {
    const fs::path out = tmp_ / name;
    // Each argument is wrapped in single quotes for the shell, and the tool's errors go to a file
    // under tmp_ rather than into the test's output.
    const std::string command = std::string("'") + AMBRELIN_EMBED_TOOL + "' '" + folder.string() + "' '" +
                                out.string() + "' 2>'" + (tmp_ / "stderr").string() + "'";
    last_status = std::system(command.c_str());
    // A run that made no file returns an empty string.
    return fs::exists(out) ? testing::read_all(out) : "";
  }
  void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  int last_status = -1;
};

TEST_F(EmbedTool, TheSameFilesGiveTheSameSource) {
  const std::pair<std::string_view, std::string_view> files[] = {
      {"index.html", "<!doctype html>"}, {"assets/app.js", "console.log(1)"}, {"b/c/d.txt", "d"}, {"z.svg", "<svg/>"}};
  for (std::size_t i = 0; i < std::size(files); ++i) write(tmp_ / "one" / files[i].first, files[i].second);
  // The second folder is written in reverse order, so equal output shows the source does not
  // follow the order in which files were created.
  for (std::size_t i = std::size(files); i-- > 0;) write(tmp_ / "two" / files[i].first, files[i].second);

  const std::string first = run(tmp_ / "one", "one.cpp");
  EXPECT_EQ(last_status, 0);
  EXPECT_EQ(run(tmp_ / "two", "two.cpp"), first);
  EXPECT_EQ(run(tmp_ / "one", "again.cpp"), first);
  // Asset keys are paths from the folder's root, starting with "/".
  EXPECT_THAT(first, ::testing::HasSubstr("\"/b/c/d.txt\""));
  EXPECT_THAT(first, ::testing::HasSubstr("'sha256-"));
}

TEST_F(EmbedTool, RefusesAFolderWithoutFiles) {
  fs::create_directories(tmp_ / "empty" / "sub");
  // A folder holding only an empty subfolder, and a folder that does not exist, both end with a
  // nonzero status and no output file.
  EXPECT_EQ(run(tmp_ / "empty", "out.cpp"), "");
  EXPECT_NE(last_status, 0);
  EXPECT_EQ(run(tmp_ / "missing", "other.cpp"), "");
  EXPECT_NE(last_status, 0);
}

}  // namespace
}  // namespace ambrelin
