#include "driver/kernels.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#define TIDY_X86 1
#include <immintrin.h>
#endif

namespace tidy {

namespace {

// The portable kernels; the vector kernels use them for pieces shorter than a vector.
void LookupScalar(const TranslationTable& table, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

void OneByteScalar(unsigned char byte, unsigned char* bytes, std::size_t count) {
  // Unconditional stores and one unsigned compare (32..126 become 0..94), so
  // the compiler can vectorise this where there is no kernel of our own.
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] - 32u) > 94u ? byte : bytes[i];
  }
}

void NulScalar(unsigned char byte, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = bytes[i] == 0 ? byte : bytes[i];
}

#ifdef TIDY_X86
#define TIDY_TARGET(isa) __attribute__((target(isa)))
#define TIDY_SSE2 TIDY_TARGET("sse2")
#define TIDY_AVX2 TIDY_TARGET("avx2")
#define TIDY_AVX512 TIDY_TARGET("avx2,avx512f,avx512bw,avx512vbmi")

unsigned char* AlignUp(unsigned char* p, std::uintptr_t width) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((width - address % width) % width);
}

unsigned char* AlignDown(unsigned char* p, std::uintptr_t width) {
  return p - reinterpret_cast<std::uintptr_t>(p) % width;
}

// A hint for the line 2 KiB below `p`, which a backward walk reaches soon.
// Prefetches retire at once, so they keep more lines coming from L3 than
// the loads alone, which wait in the reorder buffer. An address outside the
// buffer is harmless: a prefetch never faults.
TIDY_SSE2 inline void PrefetchBelow(const void* p) {
  constexpr std::uintptr_t kDistance = 2048;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) - kDistance),
               _MM_HINT_T0);
}

// Adding 96 moves 32..126 to -128..-34 as signed bytes, below every other
// byte, so one signed compare finds the bytes to replace.
struct Sse2OneByte {
  __m128i byte;
  TIDY_SSE2 __m128i operator()(__m128i x) const {
    const __m128i m = _mm_cmpgt_epi8(_mm_add_epi8(x, _mm_set1_epi8(96)), _mm_set1_epi8(-34));
    return _mm_or_si128(_mm_and_si128(m, byte), _mm_andnot_si128(m, x));
  }
};

struct Sse2Nul {
  __m128i byte;
  TIDY_SSE2 __m128i operator()(__m128i x) const {
    const __m128i m = _mm_cmpeq_epi8(x, _mm_setzero_si128());
    return _mm_or_si128(_mm_and_si128(m, byte), _mm_andnot_si128(m, x));
  }
};

struct Avx2OneByte {
  __m256i byte;
  TIDY_AVX2 __m256i operator()(__m256i x) const {
    const __m256i m =
        _mm256_cmpgt_epi8(_mm256_add_epi8(x, _mm256_set1_epi8(96)), _mm256_set1_epi8(-34));
    return _mm256_blendv_epi8(x, byte, m);
  }
};

struct Avx2Nul {
  __m256i byte;
  TIDY_AVX2 __m256i operator()(__m256i x) const {
    return _mm256_blendv_epi8(x, byte, _mm256_cmpeq_epi8(x, _mm256_setzero_si256()));
  }
};

// The table as 16 rows of 16 bytes, one per high nibble; a row is looked up
// by the low nibble with one shuffle. Rows that map every byte to itself are
// left out, so the usual tables need 11 of them (0-31 and 127-255).
struct Avx2Lookup {
  int rows = 0;
  __m256i high[16];
  __m256i row[16];

  TIDY_AVX2 explicit Avx2Lookup(const TranslationTable& table) {
    for (int h = 0; h < 16; ++h) {
      bool same = true;
      for (int value = h * 16; value < h * 16 + 16; ++value) {
        same = same && table[static_cast<std::size_t>(value)] == value;
      }
      if (same) continue;
      high[rows] = _mm256_set1_epi8(static_cast<char>(h));
      row[rows] = _mm256_broadcastsi128_si256(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data() + h * 16)));
      ++rows;
    }
  }

  TIDY_AVX2 __m256i operator()(__m256i x) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(x, nibble);
    const __m256i high_of_x = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    __m256i result = x;
    for (int i = 0; i < rows; ++i) {
      result = _mm256_blendv_epi8(result, _mm256_shuffle_epi8(row[i], low),
                                  _mm256_cmpeq_epi8(high_of_x, high[i]));
    }
    return result;
  }
};

// The vector loops store aligned. The first and the last vector are loaded
// before anything is written and stored at the end, covering the unaligned
// edges: no byte is translated twice, which matters because a translation
// applied twice need not give the same bytes. Need count >= the width.
//
// The loops run from the end back to the start. A chunk that read() has just
// filled is larger than what stays of it in L2: its end is still there, its
// start already gone to L3. Going backwards finds the end before it is
// evicted, and leaves the start in L2 for write(), which copies forwards.
// The AVX2 and AVX-512 loops walk the two halves of the aligned part side by
// side, which keeps twice as many loads from L3 in flight as one walk does.
template <class Op>
TIDY_SSE2 void RunSse2(const Op& op, unsigned char* bytes, std::size_t count) {
  auto* first = reinterpret_cast<__m128i*>(bytes);
  auto* last = reinterpret_cast<__m128i*>(bytes + count - 16);
  const __m128i head = _mm_loadu_si128(first);
  const __m128i tail = _mm_loadu_si128(last);
  auto* const begin = reinterpret_cast<__m128i*>(AlignUp(bytes, 16));
  for (auto* v = reinterpret_cast<__m128i*>(AlignDown(bytes + count, 16)); v > begin;) {
    --v;
    _mm_store_si128(v, op(_mm_load_si128(v)));
  }
  _mm_storeu_si128(first, op(head));
  _mm_storeu_si128(last, op(tail));
}

template <class Op>
TIDY_AVX2 void RunAvx2(const Op& op, unsigned char* bytes, std::size_t count) {
  auto* first = reinterpret_cast<__m256i*>(bytes);
  auto* last = reinterpret_cast<__m256i*>(bytes + count - 32);
  const __m256i head = _mm256_loadu_si256(first);
  const __m256i tail = _mm256_loadu_si256(last);
  auto* const low = reinterpret_cast<__m256i*>(AlignUp(bytes, 32));
  const auto vectors = static_cast<std::size_t>(
      reinterpret_cast<__m256i*>(AlignDown(bytes + count, 32)) - low);
  const std::size_t half = vectors / 2;
  __m256i* const high = low + half;
  for (std::size_t i = vectors - half; i-- > 0;) {
    PrefetchBelow(high + i);
    PrefetchBelow(low + i);
    const __m256i x = _mm256_load_si256(high + i);
    if (i < half) _mm256_store_si256(low + i, op(_mm256_load_si256(low + i)));
    _mm256_store_si256(high + i, op(x));
  }
  _mm256_storeu_si256(first, op(head));
  _mm256_storeu_si256(last, op(tail));
}

TIDY_SSE2 void OneByteSse2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunSse2(Sse2OneByte{_mm_set1_epi8(static_cast<char>(byte))}, bytes, count);
}

TIDY_SSE2 void NulSse2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunSse2(Sse2Nul{_mm_set1_epi8(static_cast<char>(byte))}, bytes, count);
}

TIDY_AVX2 void OneByteAvx2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2OneByte{_mm256_set1_epi8(static_cast<char>(byte))}, bytes, count);
}

TIDY_AVX2 void NulAvx2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2Nul{_mm256_set1_epi8(static_cast<char>(byte))}, bytes, count);
}

TIDY_AVX2 void LookupAvx2(const TranslationTable& table, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2Lookup(table), bytes, count);
}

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
TIDY_AVX512 void LookupAvx512(const TranslationTable& table, unsigned char* bytes,
                              std::size_t count) {
  __m512i quarter[4];
  for (int q = 0; q < 4; ++q) quarter[q] = _mm512_loadu_si512(table.data() + 64 * q);
  std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(bytes) % 64) % 64;
  if (head > count) head = count;
  const std::size_t vectors = (count - head) / 64;
  auto* const low = reinterpret_cast<__m512i*>(bytes + head);
  // Backwards in two halves, as in RunAvx2.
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
#endif  // TIDY_X86

}  // namespace

bool IsaSupported(Isa isa) {
#ifdef TIDY_X86
  __builtin_cpu_init();
  switch (isa) {
    case Isa::kScalar:
      return true;
    case Isa::kSse2:
      return __builtin_cpu_supports("sse2");
    case Isa::kAvx2:
      return __builtin_cpu_supports("avx2");
    case Isa::kAvx512Vbmi:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return isa == Isa::kScalar;
#endif
}

Isa BestIsa() {
  static const Isa best = [] {
    for (Isa isa : {Isa::kAvx512Vbmi, Isa::kAvx2, Isa::kSse2}) {
      if (IsaSupported(isa)) return isa;
    }
    return Isa::kScalar;
  }();
  return best;
}

std::string_view IsaName(Isa isa) {
  switch (isa) {
    case Isa::kScalar:
      return "scalar";
    case Isa::kSse2:
      return "sse2";
    case Isa::kAvx2:
      return "avx2";
    case Isa::kAvx512Vbmi:
      return "avx512vbmi";
  }
  return "?";
}

TranslationPlan MakePlan(const TranslationTable& table, Isa isa) {
  TranslationPlan plan;
  plan.table = table;
  plan.byte = table[0];
  bool others_stay = true;     // every byte but NUL maps to itself
  bool printable_stay = true;  // 32..126 map to themselves
  bool one_target = true;      // all other bytes map to the same byte
  for (unsigned value = 0; value < 256; ++value) {
    const bool stays = table[value] == value;
    if (value != 0) others_stay = others_stay && stays;
    if (value >= 32 && value <= 126) {
      printable_stay = printable_stay && stays;
    } else {
      one_target = one_target && table[value] == plan.byte;
    }
  }
  if (others_stay) {
    plan.kind = plan.byte == 0 ? MappingKind::kIdentity : MappingKind::kNulOnly;
  } else if (printable_stay && one_target) {
    plan.kind = MappingKind::kOneByte;
  } else {
    plan.kind = MappingKind::kLookup;
  }
  if (!IsaSupported(isa)) isa = BestIsa();
  // Lookups have no SSE2 kernel, the compare-and-select kinds no AVX-512 one
  // (AVX2 already runs them faster than memory).
  if (plan.kind == MappingKind::kLookup && isa == Isa::kSse2) isa = Isa::kScalar;
  if (plan.kind != MappingKind::kLookup && isa == Isa::kAvx512Vbmi) isa = Isa::kAvx2;
  plan.isa = isa;
  return plan;
}

void ApplyPlan(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
      return;
    case MappingKind::kNulOnly:
#ifdef TIDY_X86
      if (plan.isa == Isa::kAvx2 && count >= 32) return NulAvx2(plan.byte, bytes, count);
      if (plan.isa >= Isa::kSse2 && count >= 16) return NulSse2(plan.byte, bytes, count);
#endif
      return NulScalar(plan.byte, bytes, count);
    case MappingKind::kOneByte:
#ifdef TIDY_X86
      if (plan.isa == Isa::kAvx2 && count >= 32) return OneByteAvx2(plan.byte, bytes, count);
      if (plan.isa >= Isa::kSse2 && count >= 16) return OneByteSse2(plan.byte, bytes, count);
#endif
      return OneByteScalar(plan.byte, bytes, count);
    case MappingKind::kLookup:
#ifdef TIDY_X86
      if (plan.isa == Isa::kAvx512Vbmi) return LookupAvx512(plan.table, bytes, count);
      if (plan.isa == Isa::kAvx2 && count >= 32) return LookupAvx2(plan.table, bytes, count);
#endif
      return LookupScalar(plan.table, bytes, count);
  }
}

}  // namespace tidy
