#include "core/base64.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "core/base64_loops.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define AMBRELIN_BASE64_AVX2 1
#endif

namespace ambrelin {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    t[static_cast<std::uint8_t>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return t;
}();

// One table per position in a group of four: OR-ing the four entries gives the three bytes
// in memory order (little-endian) and sets the top byte when any symbol is invalid.
using QuadTable = std::array<std::uint32_t, 256>;
constexpr std::array<QuadTable, 4> kQuad = [] {
  std::array<QuadTable, 4> t{};
  for (std::size_t c = 0; c < 256; ++c) {
    const std::uint32_t v = kValues[c];
    if (v == kInvalid) {
      for (auto& table : t) table[c] = 0xFF000000u;
      continue;
    }
    t[0][c] = v << 2;
    t[1][c] = (v >> 4) | ((v & 0x0F) << 12);
    t[2][c] = ((v >> 2) << 8) | ((v & 0x03) << 22);
    t[3][c] = v << 16;
  }
  return t;
}();

std::string symbol_error(std::string_view what, std::size_t offset, char byte) {
  return std::string(what) + " " + std::to_string(static_cast<std::uint8_t>(byte)) + ", offset " +
         std::to_string(offset) + ".";
}

std::string invalid_symbol(std::size_t offset, char byte) { return symbol_error("Invalid symbol", offset, byte); }

// The first invalid byte of a group that the fast path refused; `base` is the offset of `text`.
std::string group_error(const char* text, std::size_t start, std::size_t base) {
  for (std::size_t i = start; i < start + 4; ++i)
    if (kValues[static_cast<std::uint8_t>(text[i])] == kInvalid) return invalid_symbol(base + i, text[i]);
  return invalid_symbol(base + start, text[start]);  // unreachable: the group was refused for a reason
}

// Two symbols for every 12 bits, so that three bytes take two lookups.
constexpr std::array<char, 2 * 4096> kPairs = [] {
  std::array<char, 2 * 4096> t{};
  for (std::size_t v = 0; v < 4096; ++v) {
    t[2 * v] = kAlphabet[v >> 6];
    t[2 * v + 1] = kAlphabet[v & 63];
  }
  return t;
}();

using base64_loops::DecodeLoop;

#if AMBRELIN_BASE64_AVX2
// Vector forms of the scalar loops. Each stops short of the end (the stores reach a little past
// a block) and at the first block holding a byte outside the alphabet, leaving the rest, and
// the exact error, to the scalar loop.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

bool has_avx512_vbmi() {
  static const bool yes =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  return yes;
}

// Each ASCII byte's value, 0x80 for those outside the alphabet; bytes from 0x80 up carry that bit
// themselves.
alignas(64) constexpr std::array<std::uint8_t, 128> kAsciiValues = [] {
  std::array<std::uint8_t, 128> t{};
  for (std::size_t c = 0; c < 128; ++c) t[c] = kValues[c] == kInvalid ? 0x80 : kValues[c];
  return t;
}();

// Where each of the 48 decoded bytes lies among the 64 merged ones: three of every four, the
// highest first.
alignas(64) constexpr std::array<std::uint8_t, 64> kPack48 = [] {
  std::array<std::uint8_t, 64> t{};
  for (std::size_t j = 0; j < 48; ++j) t[j] = static_cast<std::uint8_t>(j / 3 * 4 + 2 - j % 3);
  return t;
}();

#define AMBRELIN_AVX512_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// 64 symbols, each one's value taken by one two-table byte permutation, to 48 bytes: the 16 after
// them are written too.
struct Avx512Block {
  __m512i lo, hi, pack;
  AMBRELIN_AVX512_VBMI Avx512Block()
      : lo(_mm512_load_si512(kAsciiValues.data())),
        hi(_mm512_load_si512(kAsciiValues.data() + 64)),
        pack(_mm512_load_si512(kPack48.data())) {}
  AMBRELIN_AVX512_VBMI __m512i values(__m512i str) const { return _mm512_permutex2var_epi8(lo, str, hi); }
  AMBRELIN_AVX512_VBMI void store(__m512i values, char* dst) const {
    // Each group's three bytes in the low three of its four, the lowest last.
    __m512i merged = _mm512_maddubs_epi16(values, _mm512_set1_epi32(0x01400140));
    merged = _mm512_madd_epi16(merged, _mm512_set1_epi32(0x00011000));
    // Zeroing the 16 bytes after the 48 costs nothing and spares the unmasked form's undefined source.
    _mm512_storeu_si512(dst, _mm512_maskz_permutexvar_epi8(0xFFFF'FFFF'FFFF, pack, merged));
  }
};

// Two blocks a step with one test of both, then one.
AMBRELIN_AVX512_VBMI std::size_t decode_blocks_avx512(const std::uint8_t* src, std::size_t size, char* dst) {
  const Avx512Block block;
  std::size_t i = 0;
  for (; i + 128 <= size; i += 128, dst += 96) {
    const __m512i a = _mm512_loadu_si512(src + i);
    const __m512i b = _mm512_loadu_si512(src + i + 64);
    const __m512i va = block.values(a);
    const __m512i vb = block.values(b);
    // 0xFE: a | b | c
    const __m512i any = _mm512_or_si512(_mm512_ternarylogic_epi32(a, b, va, 0xFE), vb);
    if (_mm512_movepi8_mask(any) != 0) break;
    block.store(va, dst);
    block.store(vb, dst + 48);
  }
  if (i + 64 <= size) {
    const __m512i a = _mm512_loadu_si512(src + i);
    const __m512i va = block.values(a);
    if (_mm512_movepi8_mask(_mm512_or_si512(a, va)) == 0) {
      block.store(va, dst);
      i += 64;
    }
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t decode_blocks_avx2(const std::uint8_t* src, std::size_t size, char* dst) {
  const __m256i lut_lo =
      _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A,
                       0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi =
      _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10,
                       0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4, -65,
                                            -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i mask_2f = _mm256_set1_epi8(0x2f);
  const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4, 10, 9,
                                        8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, -1, -1);
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32, dst += 24) {
    __m256i str = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(str, 4), mask_2f);
    const __m256i lo_nibbles = _mm256_and_si256(str, mask_2f);
    const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
    const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
    if (!_mm256_testz_si256(lo, hi)) break;
    const __m256i eq_2f = _mm256_cmpeq_epi8(str, mask_2f);
    str = _mm256_add_epi8(str, _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles)));
    str = _mm256_maddubs_epi16(str, _mm256_set1_epi32(0x01400140));
    str = _mm256_madd_epi16(str, _mm256_set1_epi32(0x00011000));
    str = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(str, pack), lanes);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), str);  // 24 bytes wanted, 32 written
  }
  return i;
}

__attribute__((target("avx2"))) std::size_t encode_blocks_avx2(const std::uint8_t* src, std::size_t size, char* dst) {
  const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4, 7,
                                          6, 8, 7, 10, 9, 11, 10);
  const __m256i lut = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4, -4,
                                       -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
  std::size_t i = 0;
  for (; i + 28 <= size; i += 24, dst += 32) {
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 12));
    __m256i in = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
    const __m256i t0 =
        _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0fc0fc00)), _mm256_set1_epi32(0x04000040));
    const __m256i t1 =
        _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003f03f0)), _mm256_set1_epi32(0x01000010));
    in = _mm256_or_si256(t0, t1);  // one 6-bit value a byte
    __m256i offsets = _mm256_subs_epu8(in, _mm256_set1_epi8(51));
    offsets = _mm256_sub_epi8(offsets, _mm256_cmpgt_epi8(in, _mm256_set1_epi8(25)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), _mm256_add_epi8(in, _mm256_shuffle_epi8(lut, offsets)));
  }
  return i;
}
#endif

bool loop_available(DecodeLoop loop) {
  switch (loop) {
    case DecodeLoop::Scalar: return true;
#if AMBRELIN_BASE64_AVX2
    case DecodeLoop::Avx2: return has_avx2();
    case DecodeLoop::Avx512: return has_avx512_vbmi();
#endif
    default: return false;
  }
}

std::atomic<DecodeLoop>& decode_loop() {
  static std::atomic<DecodeLoop> loop = loop_available(DecodeLoop::Avx512) ? DecodeLoop::Avx512
                                        : loop_available(DecodeLoop::Avx2) ? DecodeLoop::Avx2
                                                                           : DecodeLoop::Scalar;
  return loop;
}

// Decodes whole groups of four; gives the offset of the first refused group, or `size`.
std::size_t decode_groups(const std::uint8_t* src, std::size_t size, char* dst) {
  std::size_t start = 0;
#if AMBRELIN_BASE64_AVX2
  // The vector loops write past each block (8 bytes, or 16); keep them a block clear of the end.
  switch (decode_loop().load(std::memory_order_relaxed)) {
    case DecodeLoop::Avx512:
      if (size > 64) start = decode_blocks_avx512(src, size - 64, dst);
      break;
    case DecodeLoop::Avx2:
      if (size > 32) start = decode_blocks_avx2(src, size - 32, dst);
      break;
    case DecodeLoop::Scalar: break;
  }
  dst += start / 4 * 3;
#endif
  for (std::size_t i = start; i < size; i += 4, dst += 3) {
    const std::uint32_t x = kQuad[0][src[i]] | kQuad[1][src[i + 1]] | kQuad[2][src[i + 2]] | kQuad[3][src[i + 3]];
    if (x >> 24) return i;
    std::memcpy(dst, &x, 4);
  }
  return size;
}

void encode_groups(const std::uint8_t* src, std::size_t size, char* dst) {
  std::size_t start = 0;
#if AMBRELIN_BASE64_AVX2
  if (has_avx2()) start = encode_blocks_avx2(src, size, dst);
  dst += start / 3 * 4;
#endif
  for (std::size_t i = start; i + 3 <= size; i += 3, dst += 4) {
    const std::uint32_t v = (std::uint32_t{src[i]} << 16) | (std::uint32_t{src[i + 1]} << 8) | src[i + 2];
    std::memcpy(dst, &kPairs[2 * (v >> 12)], 2);
    std::memcpy(dst + 2, &kPairs[2 * (v & 0xFFF)], 2);
  }
}

}  // namespace

namespace base64_loops {

bool available(DecodeLoop loop) { return loop_available(loop); }

ForcedDecodeLoop::ForcedDecodeLoop(DecodeLoop loop) : before_(decode_loop().exchange(loop)) {}

ForcedDecodeLoop::~ForcedDecodeLoop() { decode_loop().store(before_); }

}  // namespace base64_loops

void base64_encode_append(std::string& out, std::string_view bytes) {
  const std::size_t start = out.size();
  const std::size_t whole = bytes.size() / 3 * 3;
  const std::size_t total = start + base64_encoded_size(bytes.size());
  out.resize_and_overwrite(total, [&](char* buffer, std::size_t) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(bytes.data());
    encode_groups(src, whole, buffer + start);
    char* tail = buffer + start + whole / 3 * 4;
    if (const std::size_t left = bytes.size() - whole; left > 0) {
      const std::uint32_t v = (std::uint32_t{src[whole]} << 16) | (left == 2 ? std::uint32_t{src[whole + 1]} << 8 : 0);
      tail[0] = kAlphabet[v >> 18];
      tail[1] = kAlphabet[(v >> 12) & 63];
      tail[2] = left == 2 ? kAlphabet[(v >> 6) & 63] : kPad;
      tail[3] = kPad;
    }
    return total;
  });
}

void Base64Decoder::reserve(std::size_t text_size, const FreshBuffer& fresh) {
  const std::size_t before = out_.capacity();
  const std::size_t bytes = text_size / 4 * 3 + 4;
  // A large page more, so that the bytes' last ones lie in a whole large page too.
  out_.reserve(fresh && bytes >= LARGE_BUFFER_BYTES ? bytes + LARGE_BUFFER_BYTES : bytes);
  if (fresh && out_.capacity() != before && out_.capacity() >= LARGE_BUFFER_BYTES) fresh(room());
}

void Base64Decoder::reset() {
  out_.clear();
  error_.clear();
  decoded_ = 0;
  held_ = 0;
}

void Base64Decoder::decode(const char* text, std::size_t size) {
  if (error_.empty()) {
    const std::size_t start = out_.size();
    // One spare byte: each group stores four bytes and the next group overwrites the fourth.
    out_.resize_and_overwrite(start + size / 4 * 3 + 1, [&](char* dst, std::size_t) {
      const auto refused = decode_groups(reinterpret_cast<const std::uint8_t*>(text), size, dst + start);
      if (refused < size) {
        error_ = group_error(text, refused, decoded_);
        return start;
      }
      return start + size / 4 * 3;
    });
  }
  decoded_ += size;
}

// A group is known to be whole and unpadded once a byte follows it; the last one waits in `hold_`.
void Base64Decoder::feed(std::string_view piece) {
  if (held_ > 0 && !piece.empty()) {
    const std::size_t take = std::min(4 - held_, piece.size());
    std::memcpy(hold_ + held_, piece.data(), take);
    held_ += take;
    piece.remove_prefix(take);
    if (piece.empty()) return;
    decode(hold_, 4);
    held_ = 0;
  }
  if (piece.empty()) return;
  const std::size_t whole = (piece.size() - 1) / 4 * 4;
  if (whole > 0) decode(piece.data(), whole);
  held_ = piece.size() - whole;
  std::memcpy(hold_, piece.data() + whole, held_);
}

// The vector loops read each step's symbols before they store its bytes, and a step's stores end
// before the next step's symbols begin; the scalar loop writes a group's bytes over its own
// symbols. So the bytes never overtake the symbols, and a refused group is left as it was.
std::size_t Base64Decoder::feed_in_place(std::string& piece, std::size_t from, std::string& earlier,
                                         std::size_t* kept) {
  const char* text = piece.data() + from;
  std::size_t size = piece.size() - from;
  if (kept) *kept = from;
  if (held_ > 0 && size > 0) {
    const std::size_t take = std::min(4 - held_, size);
    std::memcpy(hold_ + held_, text, take);
    held_ += take;
    text += take;
    size -= take;
    if (size == 0) return 0;
    if (error_.empty()) {
      char bytes[4];
      if (decode_groups(reinterpret_cast<const std::uint8_t*>(hold_), 4, bytes) == 0)
        error_ = group_error(hold_, 0, decoded_);
      else
        earlier.append(bytes, 3);
    }
    decoded_ += 4;
    held_ = 0;
  }
  if (size == 0) return 0;
  const std::size_t whole = (size - 1) / 4 * 4;
  held_ = size - whole;
  std::memcpy(hold_, text + whole, held_);
  std::size_t written = 0;
  if (error_.empty()) {
    const std::size_t start = text - piece.data();
    const std::size_t refused = decode_groups(reinterpret_cast<const std::uint8_t*>(text), whole, piece.data());
    if (kept) *kept = start + refused;
    if (refused < whole)
      error_ = group_error(text, refused, decoded_);
    else
      written = whole / 4 * 3;
  }
  decoded_ += whole;
  return written;
}

std::expected<std::string, std::string> Base64Decoder::finish() && {
  const std::size_t body = decoded_;
  const std::size_t n = body + held_;
  const std::string_view tail(hold_, held_);

  // A lone trailing byte that is no symbol (a line feed, say) is named before anything else.
  if (n % 4 == 1 && tail.back() != kPad && kValues[static_cast<std::uint8_t>(tail.back())] == kInvalid)
    return std::unexpected(invalid_symbol(n - 1, tail.back()));
  if (!error_.empty()) return std::unexpected(std::move(error_));

  // The last group, complete or not, may carry padding and is decoded apart.
  std::uint8_t values[4] = {};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; k < tail.size(); ++k) {
    const std::size_t i = body + k;
    const char b = tail[k];
    if (b == kPad) {
      if (k < 2) return std::unexpected(invalid_symbol(i, b));
      if (pads++ == 0) first_pad = i;
      continue;
    }
    const std::uint8_t v = kValues[static_cast<std::uint8_t>(b)];
    // Only "=" may follow padding: a symbol there makes the padding the fault, any other byte is one itself.
    if (pads > 0) return std::unexpected(v == kInvalid ? invalid_symbol(i, b) : invalid_symbol(first_pad, kPad));
    if (v == kInvalid) return std::unexpected(invalid_symbol(i, b));
    last_symbol = b;
    values[symbols++] = v;
  }
  if (n > 0 && symbols < 2) return std::unexpected("Invalid input length: " + std::to_string(body + symbols));
  if ((symbols + pads) % 4 != 0) return std::unexpected("Invalid padding");
  const std::uint32_t bits =
      (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) | (std::uint32_t{values[2]} << 6) | values[3];
  const std::size_t tail_bytes = symbols * 6 / 8;
  // Bits of the last symbol beyond the decoded bytes must be zero.
  if (symbols > 0 && (bits & (0xFFFFFFu >> (tail_bytes * 8))) != 0)
    return std::unexpected(symbol_error("Invalid last symbol", body + symbols - 1, last_symbol));
  for (std::size_t k = 0; k < tail_bytes; ++k) out_.push_back(static_cast<char>(bits >> (16 - 8 * k)));
  return std::move(out_);
}

std::expected<std::string, std::string> base64_decode(std::string_view text, const FreshBuffer& fresh) {
  Base64Decoder decoder;
  decoder.reserve(text.size(), fresh);
  decoder.feed(text);
  return std::move(decoder).finish();
}

}  // namespace ambrelin
