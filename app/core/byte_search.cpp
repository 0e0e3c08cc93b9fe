/*
 * Finds the first stop byte of a text and, when given an output, copies the bytes before it;
 * find_stop and copy_until_stop share run and differ only in whether `out` is null. On x86-64
 * under a GNU-style compiler, each call takes the AVX2 loop (64 bytes a turn) when the CPU has it,
 * else the SSE2 loop (16 bytes). Each loop hands its remainder to the next smaller one, down to
 * the byte loop.
 */
#include "core/byte_search.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define AMBRELIN_BYTE_SEARCH_X86 1
#endif

namespace ambrelin {
namespace {

// The tail that no whole vector covers, and the search on machines without vectors.
std::size_t scalar_run(const char* text, std::size_t size, const StopBytes& stops, char* out) {
  // Returns how many leading bytes are not stops, which is `size` when none stops; each byte is
  // copied before the next is tested.
  std::size_t i = 0;
  for (; i < size && !stops[static_cast<unsigned char>(text[i])]; ++i)
    if (out) out[i] = text[i];
  return i;
}

#if AMBRELIN_BYTE_SEARCH_X86
// x86-64 has SSE2 everywhere; AVX2 is taken where the machine has it.
bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

// A byte is non-zero where `stops` holds it: outside lo..hi by an unsigned saturating
// subtraction, or equal to a listed byte. `Count` listed bytes are compared.
template <std::size_t Count>
struct Sse2Stops {
  __m128i lo, span, listed[Count];
  explicit Sse2Stops(const StopBytes& s)
      : lo(_mm_set1_epi8(static_cast<char>(s.lo))), span(_mm_set1_epi8(static_cast<char>(s.hi - s.lo))) {
    for (std::size_t k = 0; k < Count; ++k) listed[k] = _mm_set1_epi8(static_cast<char>(s.listed[k]));
  }
  __m128i operator()(__m128i v) const {
    // With lo 0x20 and hi 0x7E the span is 0x5E. A byte 0x41 gives 0x21, and 0x21 minus 0x5E
    // saturates to 0, so no hit. A byte 0x0A wraps to 0xEA, and 0xEA minus 0x5E is 0x8C, a hit.
    __m128i hits = _mm_subs_epu8(_mm_sub_epi8(v, lo), span);
    for (std::size_t k = 0; k < Count; ++k) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, listed[k]));
    return hits;
  }
};

template <std::size_t Count>
std::size_t run_sse2(const char* text, std::size_t size, const StopBytes& stops, char* out) {
  const Sse2Stops<Count> hits(stops);
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    // The store comes before the test, so a block that holds the stop is copied whole; this is the
    // writing beyond the stop that copy_until_stop allows.
    if (out) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    // Bit k of `clear` is set where byte k is no stop. A stop at byte 3 gives 0xFFF7; the lowest
    // set bit of ~clear is then bit 3, so ctz yields 3.
    const auto clear = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(hits(v), _mm_setzero_si128())));
    if (clear != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~clear));
  }
  return i + scalar_run(text + i, size - i, stops, out ? out + i : nullptr);
}

template <std::size_t Count>
struct Avx2Stops {
  __m256i lo, span, listed[Count];
  __attribute__((target("avx2"))) explicit Avx2Stops(const StopBytes& s)
      : lo(_mm256_set1_epi8(static_cast<char>(s.lo))), span(_mm256_set1_epi8(static_cast<char>(s.hi - s.lo))) {
    for (std::size_t k = 0; k < Count; ++k) listed[k] = _mm256_set1_epi8(static_cast<char>(s.listed[k]));
  }
  __attribute__((target("avx2"))) __m256i operator()(__m256i v) const {
    __m256i hits = _mm256_subs_epu8(_mm256_sub_epi8(v, lo), span);
    for (std::size_t k = 0; k < Count; ++k) hits = _mm256_or_si256(hits, _mm256_cmpeq_epi8(v, listed[k]));
    return hits;
  }
};

__attribute__((target("avx2"))) std::size_t first_hit(__m256i hits) {
  // Only called on a vector with a hit; with none, ~clear would be zero, and ctz of zero is
  // undefined.
  const auto clear = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hits, _mm256_setzero_si256())));
  return static_cast<std::size_t>(__builtin_ctz(~clear));
}

// Two vectors a turn, with one test for both.
template <std::size_t Count>
__attribute__((target("avx2"))) std::size_t run_avx2(const char* text, std::size_t size, const StopBytes& stops,
                                                     char* out) {
  const Avx2Stops<Count> hits(stops);
  std::size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i + 32));
    if (out) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32), b);
    }
    const __m256i ha = hits(a), hb = hits(b);
    const __m256i both = _mm256_or_si256(ha, hb);
    if (_mm256_testz_si256(both, both)) continue;
    // A stop in `a` comes first; only when `a` has none does the stop lie in `b`, 32 bytes on.
    return _mm256_testz_si256(ha, ha) ? i + 32 + first_hit(hb) : i + first_hit(ha);
  }
  // The last 0 to 63 bytes go through the SSE2 loop, which leaves its own tail to the byte loop.
  return i + run_sse2<Count>(text + i, size - i, stops, out ? out + i : nullptr);
}

template <std::size_t Count>
std::size_t run_x86(const char* text, std::size_t size, const StopBytes& stops, char* out) {
  return has_avx2() ? run_avx2<Count>(text, size, stops, out) : run_sse2<Count>(text, size, stops, out);
}
#endif

std::size_t run(std::string_view text, const StopBytes& stops, char* out) {
#if AMBRELIN_BYTE_SEARCH_X86
  // The count picks an instance whose loop over listed bytes has a fixed length; a count of 6
  // reaches default, which compares all six slots of `listed`.
  switch (stops.count) {
    case 0: return run_x86<0>(text.data(), text.size(), stops, out);
    case 1: return run_x86<1>(text.data(), text.size(), stops, out);
    case 2: return run_x86<2>(text.data(), text.size(), stops, out);
    case 3: return run_x86<3>(text.data(), text.size(), stops, out);
    case 4: return run_x86<4>(text.data(), text.size(), stops, out);
    case 5: return run_x86<5>(text.data(), text.size(), stops, out);
    default: return run_x86<6>(text.data(), text.size(), stops, out);
  }
#else
  return scalar_run(text.data(), text.size(), stops, out);
#endif
}

}  // namespace

std::size_t find_stop(std::string_view text, const StopBytes& stops) { return run(text, stops, nullptr); }

std::size_t copy_until_stop(std::string_view text, const StopBytes& stops, char* out) { return run(text, stops, out); }

}  // namespace ambrelin
