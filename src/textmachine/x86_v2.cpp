// The x86-64-v2 level of the text machine (SSSE3 and SSE4.1: pshufb for the
// lookups, pblendvb for the selects, ptest): the 16-byte loops of
// vector16.h with these instructions. Each function carries them as a target
// attribute, for the reason kernels/x86.h gives.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#define TIDY_TEXT16_TARGET __attribute__((target("ssse3,sse4.1")))
#include "textmachine/squeeze.h"
#include "textmachine/vector16.h"

#define TIDY_V2_OP __attribute__((target("ssse3,sse4.1"), always_inline)) static inline

namespace tidy::text {

namespace {

struct V2Ops {
  using V = __m128i;
  TIDY_V2_OP V Zero() { return _mm_setzero_si128(); }
  TIDY_V2_OP V Splat(unsigned char b) { return _mm_set1_epi8(static_cast<char>(b)); }
  TIDY_V2_OP V Table(const unsigned char (&t)[16]) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t)); }
  TIDY_V2_OP V Load(const unsigned char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  TIDY_V2_OP void Store(unsigned char* p, V v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  TIDY_V2_OP V Eq(V a, V b) { return _mm_cmpeq_epi8(a, b); }
  TIDY_V2_OP V Or(V a, V b) { return _mm_or_si128(a, b); }
  TIDY_V2_OP V And(V a, V b) { return _mm_and_si128(a, b); }
  // a and not b.
  TIDY_V2_OP V AndNot(V a, V b) { return _mm_andnot_si128(b, a); }
  TIDY_V2_OP V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  // pshufb gives 0 where the index has its top bit: 0-15 lifted to
  // 0x70-0x7F look up, everything else gives 0.
  TIDY_V2_OP V LookupByte(V table, V x) { return _mm_shuffle_epi8(table, _mm_adds_epu8(x, Splat(0x70))); }
  TIDY_V2_OP V Lookup(V table, V index) { return _mm_shuffle_epi8(table, index); }
  TIDY_V2_OP V High(V x) { return _mm_and_si128(_mm_srli_epi16(x, 4), Splat(0x0F)); }
  TIDY_V2_OP V Low(V x) { return _mm_and_si128(x, Splat(0x0F)); }
  // The bytes `k` places before each: the last of `prev`, then `v`.
  TIDY_V2_OP V Prev(V prev, V v, int k) {
    switch (k) {
      case 1:
        return _mm_alignr_epi8(v, prev, 15);
      case 2:
        return _mm_alignr_epi8(v, prev, 14);
      default:
        return _mm_alignr_epi8(v, prev, 13);
    }
  }
  TIDY_V2_OP V SubSat(V x, unsigned char c) { return _mm_subs_epu8(x, Splat(c)); }
  TIDY_V2_OP V Within(V x, unsigned char low, unsigned char high) {
    if (low == high) return _mm_cmpeq_epi8(x, Splat(low));
    const V from_low = _mm_sub_epi8(x, Splat(low));
    return _mm_cmpeq_epi8(_mm_min_epu8(from_low, Splat(static_cast<unsigned char>(high - low))), from_low);
  }
  // 0x80-0xBF are the signed bytes below -64.
  TIDY_V2_OP V Continuation(V x) { return _mm_cmpgt_epi8(Splat(0xC0), x); }
  TIDY_V2_OP bool Any(V v) { return _mm_testz_si128(v, v) == 0; }
  TIDY_V2_OP bool AnyHigh(V x) { return _mm_movemask_epi8(x) != 0; }
  TIDY_V2_OP V Select(V mask, V if_set, V if_clear) { return _mm_blendv_epi8(if_clear, if_set, mask); }
  TIDY_V2_OP V TopBit(V x) { return _mm_cmpgt_epi8(Zero(), x); }
  TIDY_V2_OP V NonZero(V x) { return _mm_xor_si128(_mm_cmpeq_epi8(x, Zero()), Splat(0xFF)); }
  TIDY_V2_OP V TestAny(V x, unsigned char bits) { return NonZero(_mm_and_si128(x, Splat(bits))); }
  // Each bit from `if_set` where `mask` has it, else from `if_clear`.
  TIDY_V2_OP V BitSelect(V mask, V if_set, V if_clear) {
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
  }
  // The rank of a byte, lowest for 32-126 (adding 96 moves them to
  // -128..-34 as signed bytes), and the worst of two.
  TIDY_V2_OP V Rank(V y) { return _mm_add_epi8(y, Splat(96)); }
  TIDY_V2_OP V Worst(V a, V b) { return _mm_max_epi8(a, b); }
  TIDY_V2_OP V Unprintable(V rank) { return _mm_cmpgt_epi8(rank, Splat(static_cast<unsigned char>(-34))); }
  TIDY_V2_OP bool AnyUnprintable(V rank) { return Any(Unprintable(rank)); }
  // The ASCII bytes that change, `y` the byte with the controls that stay
  // made printable and `rank` its rank, as a mask for Select, which looks
  // at the top bit alone: x's top bit is clear for ASCII.
  TIDY_V2_OP V AsciiChange(V, V rank, V x) { return _mm_andnot_si128(x, Unprintable(rank)); }
  TIDY_V2_OP bool AnySelected(V mask) { return _mm_movemask_epi8(mask) != 0; }
  TIDY_V2_OP std::size_t FirstSet(V mask) {
    return static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(_mm_movemask_epi8(mask))));
  }
  TIDY_V2_OP V Below(std::size_t n) {
    return _mm_cmpgt_epi8(Splat(static_cast<unsigned char>(n)),
                          _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  }
  TIDY_V2_OP V Lane15() { return _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1); }
  TIDY_V2_OP std::uint64_t Bits64(const V (&m)[4]) {
    const auto bits = [](V v) TIDY_TEXT16_TARGET {
      return std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(v))};
    };
    return bits(m[0]) | bits(m[1]) << 16 | bits(m[2]) << 32 | bits(m[3]) << 48;
  }
  // 64 bits in a vector, and the quarter `q` of them as a mask of 16 bytes.
  TIDY_V2_OP V FromBits(std::uint64_t bits) { return _mm_cvtsi64_si128(static_cast<long long>(bits)); }
  TIDY_V2_OP V Spread(V bits, int q) {
    const V spread = _mm_shuffle_epi8(bits, _mm_add_epi8(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1),
                                                         Splat(static_cast<unsigned char>(2 * q))));
    const V bit = _mm_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
  }
};

TIDY_TEXT16_TARGET std::size_t CleanV2(const TextSetup& setup, unsigned char* bytes, std::size_t count) {
  return v16::Text16<V2Ops>(setup).Clean(bytes, count);
}

// The squeeze of drop (level.h): 16 bytes a step, each 8 gathered by one
// shuffle and stored where the last ends (each store ends at or before the
// end of the 16 just read).
TIDY_TEXT16_TARGET std::size_t SqueezeV2(unsigned char marker, const unsigned char* in,
                                         std::size_t count, unsigned char* out) {
  const __m128i marks = _mm_set1_epi8(static_cast<char>(marker));
  std::size_t at = 0;
  std::size_t produced = 0;
  for (; at + 16 <= count; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at));
    const auto kept = static_cast<std::uint32_t>(~_mm_movemask_epi8(_mm_cmpeq_epi8(v, marks)));
    const std::uint32_t low = kept & 0xFF;
    const std::uint32_t high = kept >> 8 & 0xFF;
    const __m128d lower = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kSqueezeShuffles[low])));
    const __m128i shuffle =
        _mm_castpd_si128(_mm_loadh_pd(lower, reinterpret_cast<const double*>(&kSqueezeUpperShuffles[high])));
    const __m128i gathered = _mm_shuffle_epi8(v, shuffle);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + produced), gathered);
    produced += kSqueezeCounts[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + produced), _mm_unpackhi_epi64(gathered, gathered));
    produced += kSqueezeCounts[high];
  }
  return produced + SqueezePortable(marker, in + at, count - at, out + produced);
}

TIDY_TEXT16_TARGET std::size_t LookV2(const TextSetup& setup, const StopBytes& stops,
                                      const unsigned char* bytes, std::size_t count,
                                      std::uint64_t*) {
  return v16::Text16<V2Ops>(setup).Look(stops, bytes, count);
}

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

CleanText CleanFor(const TextSetup& setup) {
  return v16::Text16<V2Ops>::Takes(setup) ? CleanV2 : nullptr;
}

KeptText KeptFor(const TextSetup& setup) {
  return v16::Text16<V2Ops>::Looks(setup) ? LookV2 : nullptr;
}

}  // namespace

extern const TextLevel x86_v2_text_level{Supported, CleanFor, KeptFor, SqueezeV2};

}  // namespace tidy::text
