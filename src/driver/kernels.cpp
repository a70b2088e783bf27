#include "driver/kernels.h"

#include <algorithm>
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

// The same with kept bytes, four compares whatever their number: the unused
// ones compare with the replacement byte itself, which no compare changes.
void OneByteKeptScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  // Locals, which no store to the bytes can change.
  const unsigned char byte = plan.byte;
  std::array<unsigned char, kMaxKept> kept;
  kept.fill(byte);
  std::copy_n(plan.kept.begin(), plan.kept_count, kept.begin());
  const auto [k0, k1, k2, k3] = kept;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char x = bytes[i];
    // & rather than &&: no branches, so that it vectorises too.
    const bool replace = (static_cast<unsigned char>(x - 32u) > 94u) & (x != k0) & (x != k1) &
                         (x != k2) & (x != k3);
    bytes[i] = replace ? byte : x;
  }
}
static_assert(kMaxKept == 4);

void NulScalar(unsigned char byte, unsigned char* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = bytes[i] == 0 ? byte : bytes[i];
}

// Where byte values 0-31 and 127-255 stand in the order in which a
// replacement text is laid over them: 0-160.
std::size_t PositionOf(std::size_t value) { return value < 32 ? value : value - 95; }
std::size_t ValueAt(std::size_t position) { return position < 32 ? position : position + 95; }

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

// 16 bytes of the table, in both halves of a vector, for _mm256_shuffle_epi8.
TIDY_AVX2 inline __m256i Row(const unsigned char* sixteen) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

TIDY_AVX2 inline __m256i OutsidePrintable(__m256i x) {
  return _mm256_cmpgt_epi8(_mm256_add_epi8(x, _mm256_set1_epi8(96)), _mm256_set1_epi8(-34));
}

// The complement, which is the form of the compare that the compiler keeps
// as one instruction where the mask is used for more than a select.
TIDY_AVX2 inline __m256i Printable(__m256i x) {
  return _mm256_cmpgt_epi8(_mm256_set1_epi8(-33), _mm256_add_epi8(x, _mm256_set1_epi8(96)));
}

template <int kKept>
struct Avx2OneByte {
  __m256i byte;
  __m256i kept[kKept > 0 ? kKept : 1];

  TIDY_AVX2 explicit Avx2OneByte(const TranslationPlan& plan)
      : byte(_mm256_set1_epi8(static_cast<char>(plan.byte))) {
    for (int k = 0; k < kKept; ++k) kept[k] = _mm256_set1_epi8(static_cast<char>(plan.kept[k]));
  }
  TIDY_AVX2 __m256i operator()(__m256i x) const {
    if constexpr (kKept == 0) {
      return _mm256_blendv_epi8(x, byte, OutsidePrintable(x));
    } else {
      // The mask of the bytes that stay, in the form of the compare that the
      // compiler keeps as one instruction when the mask is combined further.
      __m256i stays = Printable(x);
      for (int k = 0; k < kKept; ++k) stays = _mm256_or_si256(stays, _mm256_cmpeq_epi8(x, kept[k]));
      return _mm256_blendv_epi8(byte, x, stays);
    }
  }
  static constexpr bool kSkipsClean = false;
};

// Kept bytes that share their high nibble (TAB, LF and CR: 9, 10 and 13)
// are found by one shuffle of a 16-byte mask: subtracting the row's first
// byte (none for the first row, where the line ends are), then adding 112
// with saturation, leaves the low nibble for the bytes of that row and sets
// the top bit, which makes the shuffle give 0, for all others.
template <bool kFirstRow>
struct Avx2OneByteRow {
  __m256i byte;
  __m256i row_start;
  __m256i kept_in_row;

  TIDY_AVX2 explicit Avx2OneByteRow(const TranslationPlan& plan)
      : byte(_mm256_set1_epi8(static_cast<char>(plan.byte))),
        row_start(_mm256_set1_epi8(static_cast<char>(plan.kept[0] & 0xF0))) {
    alignas(16) unsigned char mask[16] = {};
    for (std::size_t k = 0; k < plan.kept_count; ++k) mask[plan.kept[k] & 0x0F] = 0xFF;
    kept_in_row = Row(mask);
  }
  TIDY_AVX2 __m256i operator()(__m256i x) const {
    const __m256i from_row = kFirstRow ? x : _mm256_sub_epi8(x, row_start);
    const __m256i in_row = _mm256_adds_epu8(from_row, _mm256_set1_epi8(0x70));
    const __m256i stays = _mm256_or_si256(_mm256_shuffle_epi8(kept_in_row, in_row), Printable(x));
    return _mm256_blendv_epi8(byte, x, stays);
  }
  static constexpr bool kSkipsClean = false;
};

struct Avx2Nul {
  __m256i byte;
  TIDY_AVX2 __m256i operator()(__m256i x) const {
    return _mm256_blendv_epi8(x, byte, _mm256_cmpeq_epi8(x, _mm256_setzero_si256()));
  }
  static constexpr bool kSkipsClean = false;
};

// Selects by bits 4..7 of each byte of an index: vpblendvb looks at the top
// bit only, so the index is shifted to bring each of them there, once. Given
// as the instruction itself: the compiler, which does not know that only the
// top bit counts, adds a compare with zero before each select of a shifted
// index to make a full mask of it.
class SelectBy {
 public:
  TIDY_AVX2 explicit SelectBy(__m256i index)
      : on_top_{_mm256_slli_epi16(index, 3), _mm256_slli_epi16(index, 2),
                _mm256_slli_epi16(index, 1), index} {}
  template <int kBit>
  TIDY_AVX2 __m256i Bit(__m256i if_clear, __m256i if_set) const {
    __m256i picked;
    asm("vpblendvb %3, %2, %1, %0"
        : "=x"(picked)
        : "x"(if_clear), "x"(if_set), "x"(on_top_[kBit - 4]));
    return picked;
  }

 private:
  __m256i on_top_[4];
};

// The lookups for mappings in which 32..126 stay. A vector of printable
// bytes (most of a text file) changes nothing and is neither computed nor
// stored.
struct Avx2SkipsPrintable {
  static constexpr bool kSkipsClean = true;
  TIDY_AVX2 static bool Changes(__m256i x) {
    return _mm256_movemask_epi8(Printable(x)) != -1;
  }
};

// A text of L <= 64 bytes laid over the 161 values: the byte at position p
// becomes text[p mod L]. The kernel looks up the text rotated by 32, so that
// 127 (position 32) takes its first byte: index = (p - 32) mod L. With
// x = 16 h + l, that is (o[h] + l) mod L for an offset o[h] of each high
// nibble h; o[h] - 16 h, looked up by one shuffle and added to x, gives
// o[h] + l. That is below L + 15, so one conditional subtraction of L leaves
// a number below max(L, 15) with the same remainder, the index into the
// text repeated to 16 x kRows bytes; when L divides 16 x kRows, the shuffles
// and selects, which look only at the low bits, need no subtraction.
//
// The same lookup also tells which bytes stay: the printable rows 2-6 get
// offsets that set the top bit, and so does row 7 for 112-126, whose offset
// makes 127 wrap around to index 0. The final select takes x wherever the top
// bit is set, and no separate test of 32..126 is needed.
template <int kRows, bool kDividesRows>
struct Avx2Periodic : Avx2SkipsPrintable {
  // With one or two rows cheap enough that the test for vectors to skip
  // costs more than it saves, even on text.
  static constexpr bool kSkipsClean = kRows > 2;
  __m256i offset;
  __m256i period;
  __m256i rows[kRows];

  TIDY_AVX2 explicit Avx2Periodic(const TranslationPlan& plan) {
    const std::size_t length = plan.period;
    alignas(16) unsigned char offsets[16];
    for (std::size_t h = 0; h < 16; ++h) {
      std::size_t at_first = 0;  // o[h], or the value for l = 0 that sets the top bit
      if (h < 2 || h >= 8) {
        at_first = (PositionOf(16 * h) + 32 * length - 32) % length;
      } else if (h < 7) {
        at_first = 192;  // 192..207, and still >= 128 after subtracting L
      } else {
        at_first = 256 - 15;  // 241..254 for 112..126, 0 for 127
      }
      offsets[h] = static_cast<unsigned char>(at_first - 16 * h);
    }
    offset = Row(offsets);
    period = _mm256_set1_epi8(static_cast<char>(length));
    unsigned char text[16 * kRows];
    for (std::size_t i = 0; i < sizeof text; ++i) text[i] = plan.table[ValueAt((i + 32) % length)];
    for (int r = 0; r < kRows; ++r) rows[r] = Row(text + 16 * r);
  }

  TIDY_AVX2 __m256i operator()(__m256i x) const {
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
    __m256i at = _mm256_add_epi8(_mm256_shuffle_epi8(offset, high), x);
    if constexpr (!kDividesRows) at = _mm256_min_epu8(at, _mm256_sub_epi8(at, period));
    __m256i picked;
    if constexpr (kRows == 1) {
      picked = _mm256_shuffle_epi8(rows[0], at);
    } else {
      const SelectBy by(at);
      __m256i pairs[kRows / 2];
      for (int r = 0; r < kRows / 2; ++r) {
        pairs[r] = by.Bit<4>(_mm256_shuffle_epi8(rows[2 * r], at),
                             _mm256_shuffle_epi8(rows[2 * r + 1], at));
      }
      picked = kRows == 2 ? pairs[0] : by.Bit<5>(pairs[0], pairs[1]);
    }
    return _mm256_blendv_epi8(picked, x, at);
  }
};

// Any mapping in which 32..126 stay: a shuffle of each of the 10 rows of the
// table below 32 and above 127 by the low nibble, and a tree of selects by
// the bits of the high nibble. 127, alone in its row, is selected by bit 6
// (which no byte below 32 has), and the printable bytes are put back at the
// end.
struct Avx2PrintableStays : Avx2SkipsPrintable {
  __m256i rows[16];
  __m256i del;

  TIDY_AVX2 explicit Avx2PrintableStays(const TranslationTable& table)
      : del(_mm256_set1_epi8(static_cast<char>(table[127]))) {
    for (int h = 0; h < 16; ++h) rows[h] = Row(table.data() + 16 * h);
  }

  TIDY_AVX2 __m256i operator()(__m256i x) const {
    const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(0x0F));
    auto row = [&](int h) TIDY_AVX2 { return _mm256_shuffle_epi8(rows[h], low); };
    const SelectBy by(x);
    auto pair = [&](int h) TIDY_AVX2 { return by.Bit<4>(row(h), row(h + 1)); };
    const __m256i below128 = by.Bit<6>(pair(0), del);
    const __m256i rows8to11 = by.Bit<5>(pair(8), pair(10));
    const __m256i rows12to15 = by.Bit<5>(pair(12), pair(14));
    const __m256i above127 = by.Bit<6>(rows8to11, rows12to15);
    return _mm256_blendv_epi8(by.Bit<7>(below128, above127), x, Printable(x));
  }
};

// Any table at all: 16 rows of 16 bytes, one per high nibble; a row is looked
// up by the low nibble with one shuffle. Rows that map every byte to itself
// are left out.
struct Avx2Lookup {
  static constexpr bool kSkipsClean = false;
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
      row[rows] = Row(table.data() + h * 16);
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

// The vector loops go a cache line at a time (two AVX2 or four SSE2 vectors),
// so that the loop's own work and its prefetch come once per line. They
// store aligned. The first and the last line are loaded before anything is
// written and stored at the end, covering the unaligned edges: no byte is
// translated twice, which matters because a translation applied twice need
// not give the same bytes. Need count >= kLine.
//
// The loops run from the end back to the start. A chunk that read() has just
// filled is larger than what stays of it in L2: its end is still there, its
// start already gone to L3. Going backwards finds the end before it is
// evicted, and leaves the start in L2 for write(), which copies forwards.
// They walk the two halves of the aligned part side by side, which keeps
// twice as many loads from L3 in flight as one walk does.
//
// The SSE2 and the AVX2 loop differ only in their types and instructions; a
// target attribute cannot come from a template argument, hence the macro.
constexpr std::size_t kLine = 64;

#define TIDY_DEFINE_WALK(Name, Target, Vec, LoadU, StoreU, Load, Store)                    \
  template <class Op>                                                                       \
  Target void Name(const Op& given, unsigned char* bytes, std::size_t count) {              \
    constexpr std::size_t kPer = kLine / sizeof(Vec);                                       \
    /* A copy of its own, which no store to the bytes can change, so its */                 \
    /* vectors stay in registers instead of being loaded again each time. */                \
    const Op op = given;                                                                    \
    auto* const first = reinterpret_cast<Vec*>(bytes);                                      \
    auto* const last = reinterpret_cast<Vec*>(bytes + count - kLine);                       \
    Vec head[kPer], tail[kPer];                                                             \
    for (std::size_t k = 0; k < kPer; ++k) {                                                \
      head[k] = LoadU(first + k);                                                           \
      tail[k] = LoadU(last + k);                                                            \
    }                                                                                       \
    auto* const low = reinterpret_cast<Vec*>(AlignUp(bytes, kLine));                        \
    const auto lines = static_cast<std::size_t>(                                            \
        (reinterpret_cast<Vec*>(AlignDown(bytes + count, kLine)) - low) / kPer);            \
    const std::size_t half = lines / 2;                                                     \
    Vec* const high = low + half * kPer;                                                    \
    auto step = [&op](Vec* at, const Vec* x) Target {                                       \
      for (std::size_t k = 0; k < kPer; ++k) {                                              \
        if constexpr (Op::kSkipsClean) {                                                    \
          if (!op.Changes(x[k])) continue;                                                  \
        }                                                                                   \
        Store(at + k, op(x[k]));                                                            \
      }                                                                                     \
    };                                                                                      \
    auto line = [&step](Vec* at) Target {                                                   \
      Vec x[kPer];                                                                          \
      for (std::size_t k = 0; k < kPer; ++k) x[k] = Load(at + k);                           \
      step(at, x);                                                                          \
    };                                                                                      \
    /* The upper half's extra line, when their number is odd. */                            \
    if (lines % 2 != 0) line(high + half * kPer);                                           \
    for (std::size_t i = half; i-- > 0;) {                                                  \
      Vec* const up = high + i * kPer;                                                      \
      Vec* const down = low + i * kPer;                                                     \
      PrefetchBelow(up);                                                                    \
      PrefetchBelow(down);                                                                  \
      Vec x[kPer], y[kPer];                                                                 \
      for (std::size_t k = 0; k < kPer; ++k) x[k] = Load(up + k);                           \
      for (std::size_t k = 0; k < kPer; ++k) y[k] = Load(down + k);                         \
      step(down, y);                                                                        \
      step(up, x);                                                                          \
    }                                                                                       \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(first + k, op(head[k]));                  \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(last + k, op(tail[k]));                   \
  }

TIDY_DEFINE_WALK(RunSse2, TIDY_SSE2, __m128i, _mm_loadu_si128, _mm_storeu_si128,
                 _mm_load_si128, _mm_store_si128)
TIDY_DEFINE_WALK(RunAvx2, TIDY_AVX2, __m256i, _mm256_loadu_si256, _mm256_storeu_si256,
                 _mm256_load_si256, _mm256_store_si256)
#undef TIDY_DEFINE_WALK

template <template <int> class Op, class Run>
void WithKept(const TranslationPlan& plan, Run run) {
  switch (plan.kept_count) {
    case 0:
      return run(Op<0>(plan));
    case 1:
      return run(Op<1>(plan));
    case 2:
      return run(Op<2>(plan));
    case 3:
      return run(Op<3>(plan));
    default:
      return run(Op<4>(plan));
  }
}
static_assert(kMaxKept == 4);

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

TIDY_SSE2 void NulSse2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunSse2(Sse2Nul(_mm_set1_epi8(static_cast<char>(byte))), bytes, count);
}

// Whether the kept bytes of `plan` have one high nibble (there is at least one).
bool KeptInOneRow(const TranslationPlan& plan) {
  for (std::size_t k = 0; k < plan.kept_count; ++k) {
    if ((plan.kept[k] ^ plan.kept[0]) & 0xF0) return false;
  }
  return plan.kept_count > 0;
}

TIDY_AVX2 void OneByteAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (plan.kept_count > 1 && KeptInOneRow(plan)) {
    if (plan.kept[0] < 16) return RunAvx2(Avx2OneByteRow<true>(plan), bytes, count);
    return RunAvx2(Avx2OneByteRow<false>(plan), bytes, count);
  }
  WithKept<Avx2OneByte>(plan, [&](const auto& op) { RunAvx2(op, bytes, count); });
}

TIDY_AVX2 void NulAvx2(unsigned char byte, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2Nul{_mm256_set1_epi8(static_cast<char>(byte))}, bytes, count);
}

template <int kRows>
TIDY_AVX2 void PeriodicAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (16 * kRows % plan.period == 0) return RunAvx2(Avx2Periodic<kRows, true>(plan), bytes, count);
  RunAvx2(Avx2Periodic<kRows, false>(plan), bytes, count);
}

TIDY_AVX2 void PeriodicAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (plan.period <= 16) return PeriodicAvx2<1>(plan, bytes, count);
  if (plan.period <= 32) return PeriodicAvx2<2>(plan, bytes, count);
  PeriodicAvx2<4>(plan, bytes, count);
}
static_assert(kMaxPeriod == 64);

TIDY_AVX2 void PrintableStaysAvx2(const TranslationTable& table, unsigned char* bytes,
                                  std::size_t count) {
  RunAvx2(Avx2PrintableStays(table), bytes, count);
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

// A build may cap the kernels at a lower level (0 scalar ... 3 AVX-512 VBMI).
#ifndef TIDY_KERNEL_CAP
#define TIDY_KERNEL_CAP 3
#endif
constexpr Isa kCap = static_cast<Isa>(TIDY_KERNEL_CAP);
static_assert(kCap <= Isa::kAvx512Vbmi);

bool IsaSupported(Isa isa) {
  if (isa > kCap) return false;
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

namespace {

// The shortest period of the bytes that 0-31 and 127-255 become, in the order
// of their positions; 0 when it is longer than kMaxPeriod.
std::uint8_t PeriodOf(const TranslationTable& table) {
  constexpr std::size_t kPositions = 161;
  for (std::size_t length = 1; length <= kMaxPeriod; ++length) {
    bool repeats = true;
    for (std::size_t p = length; p < kPositions && repeats; ++p) {
      repeats = table[ValueAt(p)] == table[ValueAt(p - length)];
    }
    if (repeats) return static_cast<std::uint8_t>(length);
  }
  return 0;
}

bool IsPrintable(unsigned value) { return value >= 32 && value <= 126; }

// Fills in the kind and what its kernel needs.
void Recognise(TranslationPlan& plan) {
  const TranslationTable& table = plan.table;
  bool nul_only = true;  // every byte but NUL stays
  bool printable_stay = true;
  int first_change = -1;
  for (unsigned value = 0; value < 256; ++value) {
    const bool stays = table[value] == value;
    if (value != 0) nul_only = nul_only && stays;
    if (IsPrintable(value)) printable_stay = printable_stay && stays;
    if (!stays && first_change < 0) first_change = static_cast<int>(value);
  }
  if (nul_only) {
    plan.byte = table[0];
    plan.kind = plan.byte == 0 ? MappingKind::kIdentity : MappingKind::kNulOnly;
    return;
  }
  plan.kind = MappingKind::kLookup;
  if (!printable_stay) return;
  // One replacement byte, named by the first byte that changes, and a few
  // bytes outside 32..126 that stay.
  const unsigned char byte = table[static_cast<std::size_t>(first_change)];
  bool one_byte = true;
  for (unsigned value = 0; value < 256 && one_byte; ++value) {
    if (IsPrintable(value) || table[value] == byte) continue;
    one_byte = table[value] == value && plan.kept_count < kMaxKept;
    if (one_byte) plan.kept[plan.kept_count++] = static_cast<unsigned char>(value);
  }
  if (one_byte) {
    plan.byte = byte;
    plan.kind = MappingKind::kOneByte;
    return;
  }
  plan.kept_count = 0;
  plan.period = PeriodOf(table);
  plan.kind = plan.period != 0 ? MappingKind::kPeriodic : MappingKind::kPrintableStays;
}

// The level of the kernel that runs `plan` when `isa` is the best allowed:
// the lookups have no SSE2 kernel, the compare-and-select kinds no AVX-512
// one (AVX2 already runs them faster than memory). With kept bytes, the
// AVX-512 lookup is the faster of the two.
Isa KernelLevel(const TranslationPlan& plan, Isa isa) {
  switch (plan.kind) {
    case MappingKind::kOneByte:
      if (plan.kept_count > 0) return isa;
      [[fallthrough]];
    case MappingKind::kIdentity:
    case MappingKind::kNulOnly:
      return isa == Isa::kAvx512Vbmi ? Isa::kAvx2 : isa;
    case MappingKind::kPeriodic:
    case MappingKind::kPrintableStays:
    case MappingKind::kLookup:
      return isa == Isa::kSse2 ? Isa::kScalar : isa;
  }
  return Isa::kScalar;
}

}  // namespace

TranslationPlan MakePlan(const TranslationTable& table, Isa isa) {
  TranslationPlan plan;
  plan.table = table;
  Recognise(plan);
  if (!IsaSupported(isa)) isa = BestIsa();
  plan.isa = KernelLevel(plan, isa);
  return plan;
}

void ApplyPlan(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
#ifdef TIDY_X86
  // The vector loops need a whole line.
  const bool avx2 = plan.isa == Isa::kAvx2 && count >= kLine;
  const bool sse2 = plan.isa >= Isa::kSse2 && count >= kLine;
#endif
  switch (plan.kind) {
    case MappingKind::kIdentity:
      return;
    case MappingKind::kNulOnly:
#ifdef TIDY_X86
      if (avx2) return NulAvx2(plan.byte, bytes, count);
      if (sse2) return NulSse2(plan.byte, bytes, count);
#endif
      return NulScalar(plan.byte, bytes, count);
    case MappingKind::kOneByte:
#ifdef TIDY_X86
      if (plan.isa == Isa::kAvx512Vbmi) return LookupAvx512(plan.table, bytes, count);
      if (avx2) return OneByteAvx2(plan, bytes, count);
      if (sse2) return OneByteSse2(plan, bytes, count);
#endif
      if (plan.kept_count == 0) return OneByteScalar(plan.byte, bytes, count);
      return OneByteKeptScalar(plan, bytes, count);
    case MappingKind::kPeriodic:
    case MappingKind::kPrintableStays:
    case MappingKind::kLookup:
#ifdef TIDY_X86
      if (plan.isa == Isa::kAvx512Vbmi) return LookupAvx512(plan.table, bytes, count);
      if (avx2 && plan.kind == MappingKind::kPeriodic) return PeriodicAvx2(plan, bytes, count);
      if (avx2 && plan.kind == MappingKind::kPrintableStays) {
        return PrintableStaysAvx2(plan.table, bytes, count);
      }
      if (avx2) return LookupAvx2(plan.table, bytes, count);
#endif
      return LookupScalar(plan.table, bytes, count);
  }
}

}  // namespace tidy
