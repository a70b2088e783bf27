// The SSE2 level: the compare-and-select kernels, one vector of 16 bytes at
// a time. The lookups have none here: without a byte shuffle, the portable
// lookup is as fast.
#include <array>

#include "kernels/x86.h"

namespace tidy::kernels::x86 {

namespace {

// The compare-and-select kernels: a mask of the bytes to replace, then one
// select. Adding 96 moves 32..126 to -128..-34 as signed bytes, below every
// other byte, so one signed compare finds the bytes outside 32..126; each
// kept byte then clears its lanes of the mask.

// The kept bytes as the SSE2 kernel tests them: two that differ in one bit
// (TAB and CR, 9 and 13) together, by one compare of x with that bit
// cleared; the others one by one.
struct KeptTests {
  int pairs = 0;
  int singles = 0;
  std::array<unsigned char, kMaxKept / 2> pair_clear{};  // ~the bit in which they differ
  std::array<unsigned char, kMaxKept / 2> pair_value{};  // either, with that bit cleared
  std::array<unsigned char, kMaxKept> single{};
};

KeptTests PairKept(const TranslationPlan& plan) {
  KeptTests tests;
  std::array<bool, kMaxKept> used{};
  for (std::size_t i = 0; i < plan.kept_count; ++i) {
    if (used[i]) continue;
    for (std::size_t j = i + 1; j < plan.kept_count && !used[i]; ++j) {
      const unsigned bit = plan.kept[i] ^ plan.kept[j];
      if (used[j] || (bit & (bit - 1)) != 0) continue;
      used[i] = used[j] = true;
      tests.pair_clear[static_cast<std::size_t>(tests.pairs)] = static_cast<unsigned char>(~bit);
      tests.pair_value[static_cast<std::size_t>(tests.pairs++)] =
          static_cast<unsigned char>(plan.kept[i] & ~bit);
    }
    if (!used[i]) tests.single[static_cast<std::size_t>(tests.singles++)] = plan.kept[i];
  }
  return tests;
}

// SSE2 has no three-operand forms: every copy of a register is one more
// instruction, and the loop is bound by their number. So, after the range
// test, x is replaced by y = x ^ byte: the kept bytes are found in y (their
// constants xored with byte too), and (y & ~replace) ^ byte is the result,
// with no further use of x and so no copy of it for the select. The
// compiler must not see the range test's constants: it would turn "greater
// than" a constant into "less than" the next one and a negation.
template <int kPairs, int kSingles>
struct Sse2OneByte {
  static constexpr bool kSkipsClean = false;
  __m128i bias = _mm_set1_epi8(96);
  __m128i limit = _mm_set1_epi8(-34);
  __m128i byte;
  __m128i pair_clear[kPairs > 0 ? kPairs : 1];
  __m128i pair_value[kPairs > 0 ? kPairs : 1];
  __m128i single[kSingles > 0 ? kSingles : 1];

  TIDY_SSE2 Sse2OneByte(const TranslationPlan& plan, const KeptTests& tests)
      : byte(_mm_set1_epi8(static_cast<char>(plan.byte))) {
    auto in_y = [&](unsigned char value) TIDY_SSE2 {
      return _mm_set1_epi8(static_cast<char>(value ^ plan.byte));
    };
    for (std::size_t k = 0; k < kPairs; ++k) {
      // y & ~bit == (value ^ byte) & ~bit, as x & ~bit == value.
      pair_clear[k] = _mm_set1_epi8(static_cast<char>(tests.pair_clear[k]));
      pair_value[k] = _mm_and_si128(in_y(tests.pair_value[k]), pair_clear[k]);
    }
    for (std::size_t k = 0; k < kSingles; ++k) single[k] = in_y(tests.single[k]);
    asm("" : "+x"(bias), "+x"(limit));
  }
  TIDY_SSE2 __m128i operator()(__m128i x) const {
    __m128i replace = _mm_cmpgt_epi8(_mm_add_epi8(x, bias), limit);
    const __m128i y = _mm_xor_si128(x, byte);
    for (std::size_t k = 0; k < kPairs; ++k) {
      const __m128i is_pair = _mm_cmpeq_epi8(_mm_and_si128(y, pair_clear[k]), pair_value[k]);
      replace = _mm_andnot_si128(is_pair, replace);
    }
    for (std::size_t k = 0; k < kSingles; ++k) {
      replace = _mm_andnot_si128(_mm_cmpeq_epi8(y, single[k]), replace);
    }
    return _mm_xor_si128(_mm_andnot_si128(replace, y), byte);
  }
};

// NUL is the one byte replaced, so the replacement can be ORed in.
struct Sse2Nul {
  static constexpr bool kSkipsClean = false;
  explicit Sse2Nul(__m128i replacement) : byte(replacement) {}
  __m128i byte;
  TIDY_SSE2 __m128i operator()(__m128i x) const {
    return _mm_or_si128(x, _mm_and_si128(_mm_cmpeq_epi8(x, _mm_setzero_si128()), byte));
  }
};

TIDY_DEFINE_WALK(RunSse2, TIDY_SSE2, __m128i, _mm_loadu_si128, _mm_storeu_si128,
                 _mm_load_si128, _mm_store_si128)

TIDY_SSE2 void OneByteSse2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  const KeptTests tests = PairKept(plan);
  auto run = [&](const auto& op) TIDY_SSE2 { RunSse2(op, bytes, count); };
  switch (tests.pairs * 8 + tests.singles) {
    case 0:
      return run(Sse2OneByte<0, 0>(plan, tests));
    case 1:
      return run(Sse2OneByte<0, 1>(plan, tests));
    case 2:
      return run(Sse2OneByte<0, 2>(plan, tests));
    case 3:
      return run(Sse2OneByte<0, 3>(plan, tests));
    case 4:
      return run(Sse2OneByte<0, 4>(plan, tests));
    case 8:
      return run(Sse2OneByte<1, 0>(plan, tests));
    case 9:
      return run(Sse2OneByte<1, 1>(plan, tests));
    case 10:
      return run(Sse2OneByte<1, 2>(plan, tests));
    default:
      return run(Sse2OneByte<2, 0>(plan, tests));
  }
}

TIDY_SSE2 void NulSse2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunSse2(Sse2Nul(_mm_set1_epi8(static_cast<char>(plan.byte))), bytes, count);
}

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse2");
}

Kernel KernelFor(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kNulOnly:
      return WholeLines<NulSse2>;
    case MappingKind::kOneByte:
      return WholeLines<OneByteSse2>;
    default:
      return nullptr;
  }
}

}  // namespace

}  // namespace tidy::kernels::x86

namespace tidy::kernels {
extern const KernelLevel x86_sse2_level{x86::Supported, x86::KernelFor};
}  // namespace tidy::kernels
