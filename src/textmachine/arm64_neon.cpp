// The NEON level of the text machine on ARM64: the 16-byte loops of
// vector16.h with tbl for the lookups, bsl for the selects and pairwise
// maxima for the tests of a whole vector. Every ARMv8-A processor has NEON:
// no check at run time.
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#define TIDY_TEXT16_TARGET
#include "textmachine/squeeze.h"
#include "textmachine/vector16.h"

#define TIDY_NEON_OP __attribute__((always_inline)) static inline

namespace tidy::text {

namespace {

struct NeonOps {
  using V = uint8x16_t;
  TIDY_NEON_OP V Zero() { return vdupq_n_u8(0); }
  TIDY_NEON_OP V Splat(unsigned char b) { return vdupq_n_u8(b); }
  TIDY_NEON_OP V Table(const unsigned char (&t)[16]) { return vld1q_u8(t); }
  TIDY_NEON_OP V Load(const unsigned char* p) { return vld1q_u8(p); }
  TIDY_NEON_OP void Store(unsigned char* p, V v) { vst1q_u8(p, v); }
  TIDY_NEON_OP V Eq(V a, V b) { return vceqq_u8(a, b); }
  TIDY_NEON_OP V Or(V a, V b) { return vorrq_u8(a, b); }
  TIDY_NEON_OP V And(V a, V b) { return vandq_u8(a, b); }
  // a and not b.
  TIDY_NEON_OP V AndNot(V a, V b) { return vbicq_u8(a, b); }
  TIDY_NEON_OP V Xor(V a, V b) { return veorq_u8(a, b); }
  // tbl gives 0 where the index is 16 or more.
  TIDY_NEON_OP V LookupByte(V table, V x) { return vqtbl1q_u8(table, x); }
  TIDY_NEON_OP V Lookup(V table, V index) { return vqtbl1q_u8(table, index); }
  TIDY_NEON_OP V High(V x) { return vshrq_n_u8(x, 4); }
  TIDY_NEON_OP V Low(V x) { return vandq_u8(x, vdupq_n_u8(0x0F)); }
  // The bytes `k` places before each: the last of `prev`, then `v`.
  TIDY_NEON_OP V Prev(V prev, V v, int k) {
    switch (k) {
      case 1:
        return vextq_u8(prev, v, 15);
      case 2:
        return vextq_u8(prev, v, 14);
      default:
        return vextq_u8(prev, v, 13);
    }
  }
  TIDY_NEON_OP V SubSat(V x, unsigned char c) { return vqsubq_u8(x, vdupq_n_u8(c)); }
  TIDY_NEON_OP V Within(V x, unsigned char low, unsigned char high) {
    if (low == high) return vceqq_u8(x, vdupq_n_u8(low));
    return vcleq_u8(vsubq_u8(x, vdupq_n_u8(low)), vdupq_n_u8(static_cast<unsigned char>(high - low)));
  }
  // 0x80-0xBF are the signed bytes below -64.
  TIDY_NEON_OP V Continuation(V x) { return vcltq_s8(vreinterpretq_s8_u8(x), vdupq_n_s8(-64)); }
  // The largest of each pair in the low half: 64 bits that hold every lane.
  TIDY_NEON_OP std::uint64_t Folded(V v) { return vgetq_lane_u64(vreinterpretq_u64_u8(vpmaxq_u8(v, v)), 0); }
  TIDY_NEON_OP bool Any(V v) { return Folded(v) != 0; }
  TIDY_NEON_OP bool AnyHigh(V x) { return (Folded(x) & 0x8080808080808080ull) != 0; }
  TIDY_NEON_OP V Select(V mask, V if_set, V if_clear) { return vbslq_u8(mask, if_set, if_clear); }
  TIDY_NEON_OP V TopBit(V x) { return vreinterpretq_u8_s8(vshrq_n_s8(vreinterpretq_s8_u8(x), 7)); }
  TIDY_NEON_OP V NonZero(V x) { return vtstq_u8(x, x); }
  TIDY_NEON_OP V TestAny(V x, unsigned char bits) { return vtstq_u8(x, vdupq_n_u8(bits)); }
  // Each bit from `if_set` where `mask` has it, else from `if_clear`.
  TIDY_NEON_OP V BitSelect(V mask, V if_set, V if_clear) { return vbslq_u8(mask, if_set, if_clear); }
  // The rank of a byte, lowest for 32-126 (0-94 after subtracting 32), and
  // the worst of two.
  TIDY_NEON_OP V Rank(V y) { return vsubq_u8(y, vdupq_n_u8(32)); }
  TIDY_NEON_OP V Worst(V a, V b) { return vmaxq_u8(a, b); }
  TIDY_NEON_OP V Unprintable(V rank) { return vcgtq_u8(rank, vdupq_n_u8(94)); }
  TIDY_NEON_OP bool AnyUnprintable(V rank) { return vmaxvq_u8(rank) > 94; }
  // The ASCII bytes that change, `y` the byte with the controls that stay
  // made printable: below 32, or DEL.
  TIDY_NEON_OP V AsciiChange(V y, V, V) { return vorrq_u8(vcltq_u8(y, vdupq_n_u8(0x20)), vceqq_u8(y, vdupq_n_u8(0x7F))); }
  TIDY_NEON_OP bool AnySelected(V mask) { return Any(mask); }
  // Four bits a lane, by a narrowing shift of the mask.
  TIDY_NEON_OP std::size_t FirstSet(V mask) {
    const std::uint64_t nibbles =
        vget_lane_u64(vreinterpret_u64_u8(vshrn_n_u16(vreinterpretq_u16_u8(mask), 4)), 0);
    return static_cast<std::size_t>(__builtin_ctzll(nibbles)) / 4;
  }
  TIDY_NEON_OP V Lanes() {
    static constexpr unsigned char kLanes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    return vld1q_u8(kLanes);
  }
  TIDY_NEON_OP V Below(std::size_t n) { return vcltq_u8(Lanes(), vdupq_n_u8(static_cast<unsigned char>(n))); }
  TIDY_NEON_OP V Lane15() { return vceqq_u8(Lanes(), vdupq_n_u8(15)); }
  // A bit a lane: each lane's bit of its byte, summed pairwise three times.
  TIDY_NEON_OP V BitOfLane() {
    static constexpr unsigned char kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    return vld1q_u8(kBits);
  }
  TIDY_NEON_OP std::uint64_t Bits64(const V (&m)[4]) {
    const V bit = BitOfLane();
    const V low = vpaddq_u8(vandq_u8(m[0], bit), vandq_u8(m[1], bit));
    const V high = vpaddq_u8(vandq_u8(m[2], bit), vandq_u8(m[3], bit));
    const V both = vpaddq_u8(low, high);
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(both, both)), 0);
  }
  // 64 bits in a vector, and the quarter `q` of them as a mask of 16 bytes.
  TIDY_NEON_OP V FromBits(std::uint64_t bits) { return vreinterpretq_u8_u64(vdupq_n_u64(bits)); }
  TIDY_NEON_OP V Spread(V bits, int q) {
    static constexpr unsigned char kBytes[4][16] = {{0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
                                                    {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3},
                                                    {4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5},
                                                    {6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7}};
    return vtstq_u8(vqtbl1q_u8(bits, vld1q_u8(kBytes[q])), BitOfLane());
  }
};

std::size_t CleanNeon(const TextSetup& setup, unsigned char* bytes, std::size_t count) {
  return v16::Text16<NeonOps>(setup).Clean(bytes, count);
}

// The squeeze of drop (level.h): 16 bytes a step, each 8 gathered by one
// lookup and stored where the last ends (each store ends at or before the
// end of the 16 just read).
std::size_t SqueezeNeon(unsigned char marker, const unsigned char* in, std::size_t count,
                        unsigned char* out) {
  static constexpr unsigned char kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t marks = vdupq_n_u8(marker);
  const uint8x16_t bits = vld1q_u8(kBits);
  std::size_t at = 0;
  std::size_t produced = 0;
  for (; at + 16 <= count; at += 16) {
    const uint8x16_t v = vld1q_u8(in + at);
    const uint8x16_t kept = vbicq_u8(bits, vceqq_u8(v, marks));
    const unsigned low = vaddv_u8(vget_low_u8(kept));
    const unsigned high = vaddv_u8(vget_high_u8(kept));
    vst1_u8(out + produced, vtbl1_u8(vget_low_u8(v), vcreate_u8(kSqueezeShuffles[low])));
    produced += kSqueezeCounts[low];
    vst1_u8(out + produced, vtbl1_u8(vget_high_u8(v), vcreate_u8(kSqueezeShuffles[high])));
    produced += kSqueezeCounts[high];
  }
  return produced + SqueezePortable(marker, in + at, count - at, out + produced);
}

std::size_t LookNeon(const TextSetup& setup, const StopBytes& stops, const unsigned char* bytes,
                     std::size_t count, std::uint64_t*) {
  return v16::Text16<NeonOps>(setup).Look(stops, bytes, count);
}

CleanText CleanFor(const TextSetup& setup) {
  return v16::Text16<NeonOps>::Takes(setup) ? CleanNeon : nullptr;
}

KeptText KeptFor(const TextSetup& setup) {
  return v16::Text16<NeonOps>::Looks(setup) ? LookNeon : nullptr;
}

}  // namespace

extern const TextLevel arm64_neon_text_level{[] { return true; }, CleanFor, KeptFor, SqueezeNeon};

}  // namespace tidy::text
