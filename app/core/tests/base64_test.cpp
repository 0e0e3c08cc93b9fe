#include "core/base64.h"

#include "core/base64_loops.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <vector>
#include <string>

namespace ambrelin {
namespace {

struct Good {
  std::string_view text;
  std::string_view bytes;
};
const Good kGood[] = {
    {"", ""},
    {"QQ==", "A"},
    {"QUI=", "AB"},
    {"TWFu", "Man"},
    {"VGhlIHF1aWNrIGJyb3duIGZveCBqdW1wcyBvdmVyIHRoZSBsYXp5IGRvZw==", "The quick brown fox jumps over the lazy dog"},
    {"AP8A/w==", std::string_view("\x00\xff\x00\xff", 4)},
    {"+/+/", "\xfb\xff\xbf"},
};

TEST(Base64Decode, DecodesCanonicalText) {
  for (const auto& c : kGood) {
    auto bytes = base64_decode(c.text);
    ASSERT_TRUE(bytes) << c.text << ": " << bytes.error();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
  }
}

struct Bad {
  std::string text;
  std::string_view error;
};
const Bad kBad[] = {
    {"QQ", "Invalid padding"},
    {"QQ=", "Invalid padding"},
    {"QUJ", "Invalid padding"},
    {"Q", "Invalid input length: 1"},
    {"QUJDQ", "Invalid input length: 5"},
    {"QR==", "Invalid last symbol 82, offset 1."},
    {"QUJ=", "Invalid last symbol 74, offset 2."},
    {"QUJD\n", "Invalid symbol 10, offset 4."},
    {"QUJD QUJD", "Invalid symbol 32, offset 4."},
    {"QUJ-", "Invalid symbol 45, offset 3."},
    {"QUJ_", "Invalid symbol 95, offset 3."},
    {"=", "Invalid symbol 61, offset 0."},
    {"Q===", "Invalid symbol 61, offset 1."},
    {"QU=D", "Invalid symbol 61, offset 2."},
    {"QUI=A", "Invalid symbol 61, offset 3."},
    {"QQ==QQ==", "Invalid symbol 61, offset 2."},
    {"QQ===", "Invalid symbol 61, offset 2."},
    // After padding only "=" may come: a symbol names the padding, any other byte itself.
    {"QQ=A", "Invalid symbol 61, offset 2."},
    {"QQ=\n", "Invalid symbol 10, offset 3."},
    {"QQ=-", "Invalid symbol 45, offset 3."},
    {"QQ=\xC3", "Invalid symbol 195, offset 3."},
    {"AAAAQQ=*", "Invalid symbol 42, offset 7."},
    {std::string("QU\0D", 4), "Invalid symbol 0, offset 2."},
    {"QU\xC3\xA9", "Invalid symbol 195, offset 2."},
    // A lone trailing byte that is no symbol is named before an earlier bad byte.
    {"Q*QQ\n", "Invalid symbol 10, offset 4."},
    // Deep inside a long text the offset still counts from the start.
    {std::string(40, 'A') + "AA*A" + std::string(8, 'A'), "Invalid symbol 42, offset 42."},
    {std::string(40, 'A') + "AR==", "Invalid last symbol 82, offset 41."},
};

TEST(Base64Decode, RejectsWithTheDecodersMessage) {
  for (const auto& c : kBad) {
    auto bytes = base64_decode(c.text);
    ASSERT_FALSE(bytes) << c.text;
    EXPECT_EQ(bytes.error(), c.error) << c.text;
  }
}

std::expected<std::string, std::string> decode_in_pieces(std::string_view text, std::size_t piece) {
  Base64Decoder decoder;  // no room kept: the buffer must grow as the pieces come
  for (std::size_t at = 0; at < text.size(); at += piece) decoder.feed(text.substr(at, piece));
  return std::move(decoder).finish();
}

// Every read boundary, and a long text through the vector path: the same bytes, the same message.
TEST(Base64Decoder, InPiecesGivesWhatTheWholeTextGives) {
  std::vector<std::string> texts;
  for (const auto& c : kGood) texts.emplace_back(c.text);
  for (const auto& c : kBad) texts.push_back(c.text);
  std::string long_text;
  base64_encode_append(long_text, std::string(1000, '\x5a'));
  texts.push_back(long_text);
  texts.push_back(long_text.substr(0, 600) + "*" + long_text.substr(601));
  texts.push_back(long_text.substr(0, 600) + "*" + long_text.substr(601) + "\n");
  for (const auto& text : texts) {
    const auto whole = base64_decode(text);
    for (std::size_t piece = 1; piece <= 7; ++piece)
      ASSERT_EQ(decode_in_pieces(text, piece), whole) << text << " / " << piece;
    ASSERT_EQ(decode_in_pieces(text, 128), whole) << text;
  }
}

TEST(Base64Decoder, StartsAnewAfterAReset) {
  Base64Decoder decoder;
  decoder.feed("QU*D");
  decoder.reset();
  decoder.feed("TWFu");
  EXPECT_EQ(std::move(decoder).finish(), "Man");
}

TEST(Base64Decode, DecodesEveryByteValue) {
  // Base64 of the bytes 0 to 255 in order.
  const std::string text =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
      "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
      "8/T19vf4+fr7/P3+/w==";
  auto bytes = base64_decode(text);
  ASSERT_TRUE(bytes) << bytes.error();
  ASSERT_EQ(bytes->size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(static_cast<unsigned char>((*bytes)[i]), i);
}

// A plain bit-by-bit encoder to hold the fast paths against.
std::string reference_encode(std::string_view bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : bytes) {
    bits = bits << 8 | c;
    for (count += 8; count >= 6; count -= 6) out.push_back(kAlphabet[(bits >> (count - 6)) & 63]);
  }
  if (count > 0) out.push_back(kAlphabet[(bits << (6 - count)) & 63]);
  while (out.size() % 4) out.push_back('=');
  return out;
}

TEST(Base64, EveryLengthRoundTripsThroughTheFastPaths) {
  std::mt19937 rng(1);
  for (std::size_t size = 0; size < 400; ++size) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    std::string text;
    base64_encode_append(text, bytes);
    ASSERT_EQ(text, reference_encode(bytes)) << size;
    auto decoded = base64_decode(text);
    ASSERT_TRUE(decoded) << size << ": " << decoded.error();
    ASSERT_EQ(*decoded, bytes) << size;
  }
}

TEST(Base64, EncodeAppendsToWhatIsThere) {
  std::string out = "prefix:";
  base64_encode_append(out, "Man");
  EXPECT_EQ(out, "prefix:TWFu");
}

TEST(Base64Decode, NamesTheFirstBadByteAnywhereInALongText) {
  const std::string valid = reference_encode(std::string(300, '\x5a'));
  for (std::size_t at = 0; at + 4 < valid.size(); ++at) {
    for (const char bad : {'=', '-', '\n', '\x80', '\0'}) {
      std::string text = valid;
      text[at] = bad;
      text[at + 3] = '*';  // a later bad byte is not the one reported
      auto decoded = base64_decode(text);
      ASSERT_FALSE(decoded) << at;
      ASSERT_EQ(decoded.error(), "Invalid symbol " + std::to_string(static_cast<unsigned char>(bad)) + ", offset " +
                                     std::to_string(at) + ".")
          << at;
    }
  }
}

std::string shown(const std::expected<std::string, std::string>& decoded) {
  return decoded ? "bytes " + *decoded : "error " + decoded.error();
}

// Each loop the machine runs gives the scalar loop's bytes and messages, across the vector
// blocks' edges and in the bytes a vector loop leaves to the scalar one.
TEST(Base64Decode, EveryLoopDecodesAsTheScalarOne) {
  using base64_loops::DecodeLoop;
  std::vector<std::string> texts;
  std::mt19937 rng(7);
  for (std::size_t size = 0; size < 1200; size += 1 + size / 8) {
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(rng());
    texts.push_back(reference_encode(bytes));
  }
  // A byte outside the alphabet at every offset of a few two-block steps; 0xC1 is "A" with the
  // top bit set, 0x7F the last byte a 128-entry table holds.
  const std::string valid = texts.back().substr(0, 400);
  for (std::size_t at = 0; at < valid.size(); ++at) {
    for (const char bad : {'=', '-', '\n', '\0', '\x7f', '\x80', '\xc1', '\xff'}) {
      std::string text = valid;
      text[at] = bad;
      texts.push_back(std::move(text));
    }
  }
  std::vector<std::expected<std::string, std::string>> scalar;
  {
    const base64_loops::ForcedDecodeLoop forced(DecodeLoop::Scalar);
    for (const auto& text : texts) scalar.push_back(base64_decode(text));
  }
  for (const auto loop : {DecodeLoop::Avx2, DecodeLoop::Avx512}) {
    if (!base64_loops::available(loop)) {
      std::cout << "loop " << static_cast<int>(loop) << " not run: the machine lacks it\n";
      continue;
    }
    const base64_loops::ForcedDecodeLoop forced(loop);
    for (std::size_t k = 0; k < texts.size(); ++k)
      ASSERT_EQ(shown(base64_decode(texts[k])), shown(scalar[k]))
          << "loop " << static_cast<int>(loop) << ": " << texts[k];
  }
  // In their own buffers, whole behind text of any length or cut in pieces: the same bytes and
  // messages, and on failure the text from the kept offset on as it was, with symbols only before.
  for (const auto loop : {DecodeLoop::Scalar, DecodeLoop::Avx2, DecodeLoop::Avx512}) {
    if (!base64_loops::available(loop)) continue;
    const base64_loops::ForcedDecodeLoop forced(loop);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      const auto where = "loop " + std::to_string(static_cast<int>(loop)) + ": " + texts[k];
      for (const std::string_view before : {"", "x,", "data:;base64,"}) {
        const std::string original = std::string(before) + texts[k];
        std::string buffer = original;
        std::size_t kept = 0;
        Base64Decoder decoder;
        std::string none;
        const std::size_t written = decoder.feed_in_place(buffer, before.size(), none, &kept);
        const bool refused = decoder.refused();
        auto tail = std::move(decoder).finish();
        ASSERT_EQ(shown(tail ? std::expected<std::string, std::string>(buffer.substr(0, written) + *tail) : tail),
                  shown(scalar[k]))
            << where << ", after '" << before << "'";
        if (!refused) continue;
        ASSERT_EQ(buffer.substr(kept), original.substr(kept)) << where;
        ASSERT_TRUE(base64_decode(original.substr(before.size(), kept - before.size()) + "AAAA")) << where;
      }
      for (const std::size_t size : {1, 3, 5, 64, 100}) {
        std::vector<std::string> pieces;
        for (std::size_t at = 0; at < texts[k].size(); at += size) pieces.push_back(texts[k].substr(at, size));
        Base64Decoder decoder;
        std::string none;
        for (std::size_t i = 0; i < pieces.size(); ++i)
          pieces[i].resize(decoder.feed_in_place(pieces[i], 0, i == 0 ? none : pieces[i - 1]));
        auto tail = std::move(decoder).finish();
        std::string joined;
        for (const auto& piece : pieces) joined += piece;
        ASSERT_EQ(shown(tail ? std::expected<std::string, std::string>(joined + *tail) : tail), shown(scalar[k]))
            << where << ", in pieces of " << size;
      }
    }
  }
}

}  // namespace
}  // namespace ambrelin
