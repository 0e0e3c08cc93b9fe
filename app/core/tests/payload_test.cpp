/*
 * Tests the payload helpers: file-name validation against a path rule and an optional extension,
 * and base64 decoding of a payload whose text up to its first "," is dropped as a prefix. One
 * table of payloads runs through the whole-text decoder, the owned-buffer decoder, the streaming
 * PayloadDecoder and the piecewise in-place decoder. Each of them must give what
 * decode_base64_payload gives, value or error. File saving and the app temp folder run against a
 * FakeDesktop, and every error text is compared exactly.
 */
#include "core/payload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/base64.h"
#include "testing/fake_desktop.h"

namespace ambrelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kPathError = "file_name must be a plain file name without a path";
constexpr std::string_view kPdfError = "file_name must have a .pdf extension";

// One row: the name given, the extension required (nullopt for none), and the accepted name or the
// error text, chosen by ok.
struct NameCase {
  std::string_view name;
  std::optional<std::string_view> extension;
  std::string_view result;
  bool ok;
};
// The name is trimmed first, so even the non-ASCII bytes around "x.pdf" go. Then the path rule is
// applied, then the extension rule, compared without case. An empty name, "." or ".." counts as a
// path. ".pdf" fails the extension rule, while "..pdf" passes. Other odd characters and inner
// spaces are kept.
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

// ASSERT first, so that *result or error() is never read from the wrong side of the expected.
TEST(ValidateFileName, AppliesTheRulesInOrder) {
  for (const auto& c : kNames) {
    auto result = validate_file_name(c.name, c.extension);
    ASSERT_EQ(result.has_value(), c.ok) << "'" << c.name << "'";
    EXPECT_EQ(c.ok ? *result : result.error(), c.result) << "'" << c.name << "'";
  }
}

// The error text names the extension asked for, not a fixed ".pdf".
TEST(ValidateFileName, NamesTheExpectedExtension) {
  EXPECT_EQ(validate_file_name("a.doc", "txt").error(), "file_name must have a .txt extension");
}

struct PayloadCase {
  std::string_view payload;
  std::string_view result;
  bool ok;
};
// In "a,b,JVBERi0=" only "a," is prefix, so the second "," is invalid symbol 44 at offset 1.
// Decoder errors come back with "Decoding failed: " in front. Offsets count from the end of the
// prefix: "QUJD\n" and "prefix,QUJD\n" both give offset 4. Empty text and an empty body both
// decode to nothing.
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
    // A "," after symbols only: among whole groups, in the last ones held back, or last of all.
    {"QUJDQUJDQUJD,JVBERi0=", "%PDF-", true},
    {"QUJD,JVBERi0=", "%PDF-", true},
    {"QU*D,JVBERi0=", "%PDF-", true},
    {"JVBERi0=,", "", true},
};

TEST(DecodeBase64Payload, DropsThePrefixAndWrapsTheDecoder) {
  for (const auto& c : kPayloads) {
    auto result = decode_base64_payload(c.payload);
    ASSERT_EQ(result.has_value(), c.ok) << c.payload;
    EXPECT_EQ(c.ok ? *result : result.error(), c.result) << c.payload;
    // The owned form gets its own copy of the text and must match the view form exactly, error
    // included.
    EXPECT_EQ(decode_owned_base64_payload(std::string(c.payload)), result) << c.payload;
  }
}

// Decoded in its own buffer, a prefix's "," is looked for among the bytes not yet written over:
// here the decoded bytes before it are all ",".
TEST(DecodeBase64Payload, InItsOwnBufferFindsThePrefixBehindDecodedCommas) {
  // 300 "," bytes encode to 400 symbols, none of them ",", that decode back to 300 "," bytes.
  std::string commas;
  base64_encode_append(commas, std::string(300, ','));
  // The only "," in the text follows "*data:", so all 406 characters before it are prefix and only
  // "JVBERi0=" is decoded.
  const std::string payload = commas + "*data:,JVBERi0=";
  EXPECT_EQ(decode_owned_base64_payload(std::string(payload)), "%PDF-");
  EXPECT_EQ(decode_base64_payload(payload), "%PDF-");
}

// The prefix's "," may come in any piece, and what came before it counts for nothing.
TEST(PayloadDecoder, InPiecesGivesWhatTheWholeTextGives) {
  for (const auto& c : kPayloads) {
    // Piece sizes 1 to 7 put the prefix's "," and each 4-symbol group at every offset within a
    // piece, and across piece boundaries.
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      PayloadDecoder decoder;
      for (std::size_t at = 0; at < c.payload.size(); at += piece) decoder.feed(c.payload.substr(at, piece));
      // finish is called on an rvalue, so each decoder is used once. Its result, value or error,
      // must equal the whole-text decode.
      EXPECT_EQ(std::move(decoder).finish(), decode_base64_payload(c.payload)) << c.payload << " / " << piece;
    }
  }
}

// Splits the payload into owned pieces of size bytes and lets decode_owned_payload_pieces decode
// them where they lie. It then joins the pieces, so a success is read back from the pieces' own
// buffers. size must be nonzero, or the split loop never advances.
std::expected<std::string, std::string> decoded_in_place(std::string_view payload, std::size_t size) {
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < payload.size(); at += size) pieces.emplace_back(payload.substr(at, size));
  if (auto decoded = decode_owned_payload_pieces(pieces); !decoded) return std::unexpected(decoded.error());
  std::string joined;
  for (const auto& piece : pieces) joined += piece;
  return joined;
}

// Each piece decoded in its own buffer, as a transfer's texts are: the prefix's "," in any piece,
// groups across pieces, and a "," past decoded bytes that are "," themselves.
TEST(DecodeOwnedPayloadPieces, GiveWhatTheWholeTextGives) {
  std::string commas;
  base64_encode_append(commas, std::string(300, ','));
  std::vector<std::string> payloads;
  for (const auto& c : kPayloads) payloads.emplace_back(c.payload);
  // The prefix's "," comes after 400 symbols, in the last piece for small sizes.
  payloads.push_back(commas + "*data:,JVBERi0=");
  // Here the "," sits directly after the 400 symbols, with no other prefix text.
  payloads.push_back(commas + ",JVBERi0=");
  // Here the decoded output is itself 300 "," bytes, which must not be taken for a prefix.
  payloads.push_back("data:," + commas);
  for (const auto& payload : payloads)
    for (const std::size_t size : {1, 2, 3, 4, 5, 7, 64, 1000})
      EXPECT_EQ(decoded_in_place(payload, size), decode_base64_payload(payload)) << payload << " / " << size;
}

// Each test gets a fresh FakeDesktop as the file system of the functions under test.
class PayloadFiles : public ::testing::Test {
 protected:
  testing::FakeDesktop desktop_;
};

TEST_F(PayloadFiles, SaveReplacesTheBytesAndGivesThePathBack) {
  const std::string path = testing::fake_path("/tmp/out.bin").string();
  // The old, longer content shows the file is replaced: none of its tail may survive behind the
  // five decoded bytes.
  desktop_.put_file(path, "old content that is longer");
  EXPECT_EQ(save_base64_file(desktop_, "x,JVBERi0=", path), Outcome(path));
  EXPECT_EQ(desktop_.file(path), "%PDF-");
}

// A payload that is handed over is decoded where it lies: no room is made for the bytes.
TEST_F(PayloadFiles, SaveDecodesALargeDocumentInItsOwnText) {
  // 3 MiB of one byte, encoded after a "data:," prefix.
  std::string bytes(3u << 20, '\x5a');
  std::string payload = "data:,";
  base64_encode_append(payload, bytes);
  const std::string path = testing::fake_path("/tmp/big.bin").string();
  EXPECT_EQ(save_base64_file(desktop_, std::move(payload), path), Outcome(path));
  EXPECT_TRUE(desktop_.advised().empty());
  EXPECT_EQ(desktop_.file(path), bytes);
}

TEST_F(PayloadFiles, SaveIntoAMissingFolderFails) {
  const std::string path = testing::fake_path("/tmp/missing/out.pdf").string();
  // The error joins the path with the fake's not_found text.
  EXPECT_EQ(save_base64_file(desktop_, "JVBERi0=", path).error(),
            "Failed to write file to " + path + ": " + testing::fake_error_text(testing::FakeError::not_found));
}

TEST_F(PayloadFiles, SaveOfABadPayloadWritesNothing) {
  const auto path = testing::fake_path("/tmp/bad.pdf");
  // Decoding fails before any write, so no file appears at the path.
  EXPECT_EQ(save_base64_file(desktop_, "QQ", path.string()).error(), "Decoding failed: Invalid padding");
  EXPECT_FALSE(desktop_.file(path));
}

TEST_F(PayloadFiles, AppTempDirIsMadeOnDemandTheUsersAloneAndAgain) {
  auto dir = app_temp_dir(desktop_);
  ASSERT_TRUE(dir) << dir.error().message();
  EXPECT_EQ(*dir, testing::fake_path("/tmp/vsk-ambrelin"));
  EXPECT_TRUE(desktop_.is_private(*dir));
  // A second call returns the same folder instead of failing on the one already there.
  EXPECT_EQ(app_temp_dir(desktop_), dir);
}

TEST_F(PayloadFiles, AppTempDirFailsWhereAFileStands) {
  desktop_.put_file(testing::fake_path("/tmp/vsk-ambrelin"), "a file, not a folder");
  auto dir = app_temp_dir(desktop_);
  ASSERT_FALSE(dir);
  // temp_dir_error puts a fixed text before the fake's not_a_folder text.
  EXPECT_EQ(temp_dir_error(dir.error()),
            "Failed to set up temp directory: " + testing::fake_error_text(testing::FakeError::not_a_folder));
}

TEST(ErrorTexts, InsertTheirValues) {
  const auto not_found = testing::make_error_code(testing::FakeError::not_found);
  const std::string text = testing::fake_error_text(testing::FakeError::not_found);
  EXPECT_EQ(temp_dir_error(not_found), "Failed to set up temp directory: " + text);
  EXPECT_EQ(save_file_error("Decoding failed: Invalid padding"),
            "Failed to save file: Decoding failed: Invalid padding");
  // The byte that is not valid UTF-8 is shown as the replacement character in the message.
  EXPECT_EQ(resolve_path_error("a\xFF.pdf", not_found), "Could not resolve path 'a\xEF\xBF\xBD.pdf': " + text);
  EXPECT_EQ(attachment_write_error(not_found), "Failed to write email attachment: " + text);
  EXPECT_EQ(attachment_path_error(not_found), "Could not resolve attachment path: " + text);
}

}  // namespace
}  // namespace ambrelin
