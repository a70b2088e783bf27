// AVX-512 by SIMDe (package libsimde-dev), for a build that runs the AVX-512
// level of the text machine on a processor without it
// (TIDY_TEXT_EMULATE_AVX512): the level's own code, each instruction done in
// portable code. Test builds only; what SIMDe 0.7 lacks is done here.
#pragma once

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#include <cstdint>
#include <cstring>

namespace tidy::emulated {

inline simde__m512i AlignrEpi8(simde__m512i high, simde__m512i low, int shift) {
  unsigned char a[64], b[64], out[64];
  std::memcpy(a, &high, 64);
  std::memcpy(b, &low, 64);
  for (int lane = 0; lane < 4; ++lane) {
    for (int i = 0; i < 16; ++i) {
      const int at = i + shift;
      out[16 * lane + i] = at < 16 ? b[16 * lane + at] : at < 32 ? a[16 * lane + at - 16] : 0;
    }
  }
  simde__m512i result;
  std::memcpy(&result, out, 64);
  return result;
}

inline simde__m512i MaskzAlignrEpi64(std::uint8_t mask, simde__m512i high, simde__m512i low, int shift) {
  std::uint64_t both[16], out[8];
  std::memcpy(both, &low, 64);
  std::memcpy(both + 8, &high, 64);
  for (int i = 0; i < 8; ++i) out[i] = (mask >> i & 1) != 0 && i + shift < 16 ? both[i + shift] : 0;
  simde__m512i result;
  std::memcpy(&result, out, 64);
  return result;
}

inline std::uint64_t TestnEpi8Mask(simde__m512i a, simde__m512i b) {
  return ~simde_mm512_test_epi8_mask(a, b);
}

inline std::uint64_t CmpneqEpi8Mask(simde__m512i a, simde__m512i b) {
  return ~simde_mm512_cmpeq_epi8_mask(a, b);
}

}  // namespace tidy::emulated

#undef _mm512_alignr_epi8
#undef _mm512_maskz_alignr_epi64
#undef _mm512_testn_epi8_mask
#undef _mm512_cmpneq_epi8_mask
#define _mm512_alignr_epi8(a, b, shift) tidy::emulated::AlignrEpi8(a, b, shift)
#define _mm512_maskz_alignr_epi64(mask, a, b, shift) tidy::emulated::MaskzAlignrEpi64(mask, a, b, shift)
#define _mm512_testn_epi8_mask(a, b) tidy::emulated::TestnEpi8Mask(a, b)
#define _mm512_cmpneq_epi8_mask(a, b) tidy::emulated::CmpneqEpi8Mask(a, b)
