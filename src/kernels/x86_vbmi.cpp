// The AVX-512 VBMI level: the full lookup by two permutes of 128 entries,
// 64 bytes at a time. The compare-and-select kinds have no kernel here (AVX2
// already runs them faster than memory), except with kept bytes, where the
// lookup is the faster of the two.
#include "kernels/x86.h"

#define TIDY_AVX512 TIDY_TARGET("avx2,avx512f,avx512bw,avx512vbmi")

namespace tidy::kernels::x86 {

namespace {

// Two 128-entry permutes by the low seven bits, the eighth bit picks one.
TIDY_AVX512 inline __m512i Lookup512(const __m512i (&quarter)[4], __m512i x) {
  const __m512i low = _mm512_permutex2var_epi8(quarter[0], x, quarter[1]);
  const __m512i high = _mm512_permutex2var_epi8(quarter[2], x, quarter[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// Fewer than 64 bytes, by masked loads and stores.
TIDY_AVX512 void LookupPiece512(const __m512i (&quarter)[4], unsigned char* at, std::size_t n) {
  if (n == 0) return;
  const __mmask64 mask = (__mmask64{1} << n) - 1;
  _mm512_mask_storeu_epi8(at, mask, Lookup512(quarter, _mm512_maskz_loadu_epi8(mask, at)));
}

// Masked loads and stores take the unaligned head and the tail.
TIDY_AVX512 void LookupAvx512(const TranslationPlan& plan, unsigned char* bytes,
                              std::size_t count) {
  const TranslationTable& table = plan.table;
  __m512i quarter[4];
  for (int q = 0; q < 4; ++q) quarter[q] = _mm512_loadu_si512(table.data() + 64 * q);
  std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
  if (head > count) head = count;
  const std::size_t vectors = (count - head) / 64;
  auto* const low = reinterpret_cast<__m512i*>(bytes + head);
  // Backwards in two halves, as the walk of the other levels (walk.h).
  LookupPiece512(quarter, bytes + head + 64 * vectors, count - head - 64 * vectors);
  const std::size_t half = vectors / 2;
  __m512i* const high = low + half;
  for (std::size_t i = vectors - half; i-- > 0;) {
    PrefetchBelow(high + i);
    PrefetchBelow(low + i);
    const __m512i x = _mm512_load_si512(high + i);
    if (i < half) _mm512_store_si512(low + i, Lookup512(quarter, _mm512_load_si512(low + i)));
    _mm512_store_si512(high + i, Lookup512(quarter, x));
  }
  LookupPiece512(quarter, bytes, head);
}

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
}

Kernel KernelFor(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
    case MappingKind::kNulOnly:
      return nullptr;
    case MappingKind::kOneByte:
      return plan.kept_count > 0 ? LookupAvx512 : nullptr;
    case MappingKind::kPeriodic:
    case MappingKind::kPrintableStays:
    case MappingKind::kLookup:
      return LookupAvx512;
  }
  return nullptr;
}

}  // namespace

}  // namespace tidy::kernels::x86

namespace tidy::kernels {
extern const KernelLevel x86_vbmi_level{x86::Supported, x86::KernelFor};
}  // namespace tidy::kernels
