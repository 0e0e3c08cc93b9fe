#include "core/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "testing/support.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kPathError = "file_name must be a plain file name without a path";
constexpr std::string_view kPdfError = "file_name must have a .pdf extension";

struct NameCase {
  std::string_view name;
  std::optional<std::string_view> extension;
  std::string_view result;
  bool ok;
};
const NameCase kNames[] = {
    {"  report.pdf \t", "pdf", "report.pdf", true},
    {"REPORT.PdF", "pdf", "REPORT.PdF", true},
    {"a..pdf", "pdf", "a..pdf", true},
    {"my report.pdf", "pdf", "my report.pdf", true},
    {"\xC2\xA0"
     "x.pdf"
     "\xE3\x80\x80",
     "pdf", "x.pdf", true},
    {"..pdf", "pdf", "..pdf", true},
    {".pdf", "pdf", kPdfError, false},
    {"report", "pdf", kPdfError, false},
    {"report.pdf.", "pdf", kPdfError, false},
    {"report.pdfx", "pdf", kPdfError, false},
    {"report.pd", "pdf", kPdfError, false},
    {"report.\xC3\x9F"
     "df",
     "pdf", kPdfError, false},
    {"", "pdf", kPathError, false},
    {"   ", std::nullopt, kPathError, false},
    {".", std::nullopt, kPathError, false},
    {"..", "pdf", kPathError, false},
    {" .. ", std::nullopt, kPathError, false},
    {"dir/a.pdf", "pdf", kPathError, false},
    {"a\\b.pdf", std::nullopt, kPathError, false},
    {"C:a.pdf", "pdf", kPathError, false},
    {"C:a.txt", "pdf", kPathError, false},  // the path rule is tested first
    {"notes", std::nullopt, "notes", true},
    {".hidden", std::nullopt, ".hidden", true},
    {"a*?<>|\"\x01.txt", std::nullopt, "a*?<>|\"\x01.txt", true},
    {"in ner.txt", std::nullopt, "in ner.txt", true},
};

TEST(ValidateFileName, AppliesTheRulesInOrder) {
  for (const auto& c : kNames) {
    auto result = validate_file_name(c.name, c.extension);
    ASSERT_EQ(result.has_value(), c.ok) << "'" << c.name << "'";
    EXPECT_EQ(c.ok ? *result : result.error(), c.result) << "'" << c.name << "'";
  }
}

TEST(ValidateFileName, NamesTheExpectedExtension) {
  EXPECT_EQ(validate_file_name("a.doc", "txt").error(), "file_name must have a .txt extension");
}

struct PayloadCase {
  std::string_view payload;
  std::string_view result;
  bool ok;
};
const PayloadCase kPayloads[] = {
    {"data:application/pdf;base64,JVBERi0=", "%PDF-", true},
    {"JVBERi0=", "%PDF-", true},
    {"", "", true},
    {"data:,", "", true},
    {"a,b,JVBERi0=", "Decoding failed: Invalid symbol 44, offset 1.", false},
    {"QQ==", "A", true},
    {"QQ", "Decoding failed: Invalid padding", false},
    {"QQ=", "Decoding failed: Invalid padding", false},
    {"Q", "Decoding failed: Invalid input length: 1", false},
    {"QR==", "Decoding failed: Invalid last symbol 82, offset 1.", false},
    {"QUJD\n", "Decoding failed: Invalid symbol 10, offset 4.", false},
    {"prefix,QUJD\n", "Decoding failed: Invalid symbol 10, offset 4.", false},
};

TEST(DecodeBase64Payload, DropsThePrefixAndWrapsTheDecoder) {
  for (const auto& c : kPayloads) {
    auto result = decode_base64_payload(c.payload);
    ASSERT_EQ(result.has_value(), c.ok) << c.payload;
    EXPECT_EQ(c.ok ? *result : result.error(), c.result) << c.payload;
  }
}

// The prefix's "," may come in any piece, and what came before it counts for nothing.
TEST(PayloadDecoder, InPiecesGivesWhatTheWholeTextGives) {
  for (const auto& c : kPayloads) {
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      PayloadDecoder decoder;
      for (std::size_t at = 0; at < c.payload.size(); at += piece) decoder.feed(c.payload.substr(at, piece));
      EXPECT_EQ(std::move(decoder).finish(), decode_base64_payload(c.payload)) << c.payload << " / " << piece;
    }
  }
}

class PayloadFiles : public testing::TempDirTest {
 protected:
  platform::SystemDesktop desktop_;
};

TEST_F(PayloadFiles, SaveWritesTheBytesAndGivesThePathBack) {
  const std::string path = (tmp_ / "out.bin").string();
  std::ofstream(path) << "old content that is longer";
  EXPECT_EQ(save_base64_file(desktop_, "x,JVBERi0=", path), Outcome(path));
  EXPECT_EQ(testing::read_all(path), "%PDF-");
}

// The system's desktop that records which buffers it was asked to back with large pages.
class AdviceRecorder final : public platform::SystemDesktop {
 public:
  void prefer_large_pages(std::span<char> buffer) override {
    advised.push_back(buffer);
    SystemDesktop::prefer_large_pages(buffer);
  }
  std::vector<std::span<char>> advised;
};

// The room for a large document's bytes is advised once; a small one's is not.
TEST_F(PayloadFiles, SaveAdvisesTheBytesOfALargeDocumentOnly) {
  std::string bytes(3u << 20, '\x5a');
  std::string payload = "data:,";
  base64_encode_append(payload, bytes);
  AdviceRecorder recorder;
  const std::string path = (tmp_ / "big.bin").string();
  EXPECT_EQ(save_base64_file(recorder, payload, path), Outcome(path));
  ASSERT_EQ(recorder.advised.size(), 1u);
  EXPECT_GE(recorder.advised[0].size(), bytes.size());
  EXPECT_EQ(testing::read_all(path), bytes);
  EXPECT_EQ(save_base64_file(recorder, "QUJD", path), Outcome(path));
  EXPECT_EQ(recorder.advised.size(), 1u);
}

TEST_F(PayloadFiles, SaveIntoAMissingFolderFails) {
  const std::string path = (tmp_ / "missing" / "out.pdf").string();
  EXPECT_EQ(save_base64_file(desktop_, "JVBERi0=", path).error(),
            "Failed to write file to " + path + ": " + testing::system_errors().missing_folder);
}

TEST_F(PayloadFiles, SaveOfABadPayloadWritesNothing) {
  const auto path = tmp_ / "bad.pdf";
  EXPECT_EQ(save_base64_file(desktop_, "QQ", path.string()).error(), "Decoding failed: Invalid padding");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(PayloadFiles, AppTempDirIsMadeOnDemandAndAgain) {
  const auto app = testing::system_app();
  auto dir = app_temp_dir(app);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, tmp_ / "vsk-ambrelin");
  EXPECT_TRUE(std::filesystem::is_directory(*dir));
  EXPECT_EQ(app_temp_dir(app), dir);
}

TEST_F(PayloadFiles, AppTempDirFailsWhereAFileStands) {
  std::ofstream(tmp_ / "vsk-ambrelin") << "a file, not a folder";
  auto dir = app_temp_dir(testing::system_app());
  ASSERT_FALSE(dir);
  EXPECT_THAT(temp_dir_error(dir.error()),
              StartsWith("Failed to set up temp directory: " + testing::system_errors().file_in_the_way));
}

TEST(ErrorTexts, InsertTheirValues) {
  const std::error_code not_found(2, std::system_category());
  const std::string& text = testing::system_errors().not_found;
  EXPECT_EQ(temp_dir_error(not_found), "Failed to set up temp directory: " + text);
  EXPECT_EQ(save_file_error("Decoding failed: Invalid padding"),
            "Failed to save file: Decoding failed: Invalid padding");
  EXPECT_EQ(resolve_path_error("a\xFF.pdf", not_found), "Could not resolve path 'a\xEF\xBF\xBD.pdf': " + text);
  EXPECT_EQ(attachment_write_error(not_found), "Failed to write email attachment: " + text);
  EXPECT_EQ(attachment_path_error(not_found), "Could not resolve attachment path: " + text);
}

TEST(SplitRecipients, SplitsAtCommasOnly) {
  EXPECT_THAT(split_recipients("ann, ,bob ,"), ElementsAre("ann", "bob"));
  EXPECT_THAT(split_recipients("ann;bob"), ElementsAre("ann;bob"));
  EXPECT_THAT(split_recipients(" a@x.org ,a@x.org"), ElementsAre("a@x.org", "a@x.org"));
  EXPECT_THAT(split_recipients(",ann"), ElementsAre("ann"));
  for (auto empty : {"", " ", ",", " , ,"}) EXPECT_THAT(split_recipients(empty), IsEmpty()) << "'" << empty << "'";
}

}  // namespace
}  // namespace ambrelin
