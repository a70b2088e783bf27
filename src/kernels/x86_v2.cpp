// The x86-64-v2 level (SSSE3 and SSE4.1): the lookups of the AVX2 level at 16
// bytes a vector, by pshufb and pblendvb, for texts and for one byte with
// kept bytes; one byte alone by pblendvb too, a quarter faster in cache than
// the SSE2 level's kernel. NUL alone takes the SSE2 level's kernel.
#include "kernels/x86.h"

#define TIDY_V2 TIDY_TARGET("ssse3,sse4.1")

namespace tidy::kernels::x86 {

namespace {

TIDY_V2 inline __m128i Row(const unsigned char* sixteen) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen));
}

// The bytes outside 32..126: adding 96 moves 32..126 to -128..-34 as signed
// bytes, below every other byte. The kernels below work with the mask of the
// bytes to replace and blend into x itself: without VEX every instruction
// overwrites an operand, and this form needs the fewest copies of registers.
// The compiler must not see the constants: it would turn "greater than" one
// into "less than" the next and a negation.
struct OutsidePrintable {
  __m128i bias = _mm_set1_epi8(96);
  __m128i limit = _mm_set1_epi8(-34);
  TIDY_V2 OutsidePrintable() { asm("" : "+x"(bias), "+x"(limit)); }
  TIDY_V2 __m128i operator()(__m128i x) const {
    return _mm_cmpgt_epi8(_mm_add_epi8(x, bias), limit);
  }
};

// Bytes 32..126.
TIDY_V2 inline __m128i Printable(__m128i x) {
  return _mm_cmpgt_epi8(_mm_set1_epi8(-33), _mm_add_epi8(x, _mm_set1_epi8(96)));
}

// pblendvb without VEX takes its mask from xmm0 and looks at the top bit of
// each byte only. Given as the instruction itself, so that the compiler
// adds no compare to widen a mask of which only the top bit is set.
TIDY_V2 inline __m128i BlendTop(__m128i if_clear, __m128i if_set, __m128i mask) {
  asm("pblendvb %2, %1, %0" : "+x"(if_clear) : "x"(if_set), "Yz"(mask));
  return if_clear;
}

template <int kKept>
struct V2OneByte {
  static constexpr bool kSkipsClean = false;
  OutsidePrintable outside;
  __m128i byte;
  __m128i kept[kKept > 0 ? kKept : 1];

  TIDY_V2 explicit V2OneByte(const TranslationPlan& plan)
      : byte(_mm_set1_epi8(static_cast<char>(plan.byte))) {
    for (int k = 0; k < kKept; ++k) kept[k] = _mm_set1_epi8(static_cast<char>(plan.kept[k]));
  }
  TIDY_V2 __m128i operator()(__m128i x) const {
    __m128i replace = outside(x);
    for (int k = 0; k < kKept; ++k) replace = _mm_andnot_si128(_mm_cmpeq_epi8(x, kept[k]), replace);
    return BlendTop(x, byte, replace);
  }
};

// Kept bytes of one high nibble (TAB, LF and CR) by one shuffle of a 16-byte
// mask, as the AVX2 level does it (x86_avx2.cpp).
template <bool kFirstRow>
struct V2OneByteRow {
  static constexpr bool kSkipsClean = false;
  OutsidePrintable outside;
  __m128i byte;
  __m128i row_start;
  __m128i kept_in_row;

  TIDY_V2 explicit V2OneByteRow(const TranslationPlan& plan)
      : byte(_mm_set1_epi8(static_cast<char>(plan.byte))),
        row_start(_mm_set1_epi8(static_cast<char>(plan.kept[0] & 0xF0))) {
    alignas(16) unsigned char mask[16] = {};
    for (std::size_t k = 0; k < plan.kept_count; ++k) mask[plan.kept[k] & 0x0F] = 0xFF;
    kept_in_row = Row(mask);
  }
  TIDY_V2 __m128i operator()(__m128i x) const {
    const __m128i from_row = kFirstRow ? x : _mm_sub_epi8(x, row_start);
    const __m128i in_row = _mm_adds_epu8(from_row, _mm_set1_epi8(0x70));
    const __m128i kept = _mm_shuffle_epi8(kept_in_row, in_row);
    return BlendTop(x, byte, _mm_andnot_si128(kept, outside(x)));
  }
};

// Selects by bits 4..7 of each byte of an index, each brought to the top
// bit once (see BlendTop).
class SelectBy {
 public:
  TIDY_V2 explicit SelectBy(__m128i index)
      : on_top_{_mm_slli_epi16(index, 3), _mm_slli_epi16(index, 2), _mm_slli_epi16(index, 1),
                index} {}
  template <int kBit>
  TIDY_V2 __m128i Bit(__m128i if_clear, __m128i if_set) const {
    return BlendTop(if_clear, if_set, on_top_[kBit - 4]);
  }

 private:
  __m128i on_top_[4];
};

struct V2SkipsPrintable {
  static constexpr bool kSkipsClean = true;
  TIDY_V2 static bool Changes(__m128i x) { return _mm_movemask_epi8(Printable(x)) != 0xFFFF; }
};

// A text of up to 64 bytes laid over the 161 values, as in the AVX2 level's
// Avx2Periodic (x86_avx2.cpp), whose comment gives the arithmetic: one
// shuffle of a 16-byte offset per high nibble, then the text's rows by the
// low nibble; the top bit of the index marks the bytes that stay.
template <int kRows, bool kDividesRows>
struct V2Periodic : V2SkipsPrintable {
  static constexpr bool kSkipsClean = kRows > 2;
  __m128i offset;
  __m128i period;
  __m128i rows[kRows];

  TIDY_V2 explicit V2Periodic(const TranslationPlan& plan) {
    const std::size_t length = plan.period;
    alignas(16) unsigned char offsets[16];
    for (std::size_t h = 0; h < 16; ++h) {
      std::size_t at_first = 0;
      if (h < 2 || h >= 8) {
        at_first = (PositionOf(16 * h) + 32 * length - 32) % length;
      } else if (h < 7) {
        at_first = 192;
      } else {
        at_first = 256 - 15;
      }
      offsets[h] = static_cast<unsigned char>(at_first - 16 * h);
    }
    offset = Row(offsets);
    period = _mm_set1_epi8(static_cast<char>(length));
    unsigned char text[16 * kRows];
    for (std::size_t i = 0; i < sizeof text; ++i) text[i] = plan.table[ValueAt((i + 32) % length)];
    for (int r = 0; r < kRows; ++r) rows[r] = Row(text + 16 * r);
  }

  TIDY_V2 __m128i operator()(__m128i x) const {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i high = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    __m128i at = _mm_add_epi8(_mm_shuffle_epi8(offset, high), x);
    if constexpr (!kDividesRows) at = _mm_min_epu8(at, _mm_sub_epi8(at, period));
    __m128i picked;
    if constexpr (kRows == 1) {
      picked = _mm_shuffle_epi8(rows[0], at);
    } else {
      const SelectBy by(at);
      __m128i pairs[kRows / 2];
      for (int r = 0; r < kRows / 2; ++r) {
        pairs[r] = by.Bit<4>(_mm_shuffle_epi8(rows[2 * r], at),
                             _mm_shuffle_epi8(rows[2 * r + 1], at));
      }
      picked = kRows == 2 ? pairs[0] : by.Bit<5>(pairs[0], pairs[1]);
    }
    return BlendTop(picked, x, at);
  }
};

// Any mapping in which 32..126 stay: the rows 0, 1 and 8..15 and DEL. Without
// VEX every pshufb needs a copy of its row and every blend its mask in xmm0,
// and what bounds this kernel is the number of instructions. So the two rows
// of a pair are told apart by the index rather than by a blend: the even
// row's index has its top bit set where bit 4 of x is set, which makes pshufb
// give 0 there, and the odd row's index is the same with that bit flipped;
// the pair is the OR of the two. Bits 5..7 select by blends, their masks
// brought to the top by additions. The last blend takes the test of Changes,
// which the compiler then makes once for both.
struct V2PrintableStays : V2SkipsPrintable {
  __m128i rows[10];  // 0, 1, 8, 9, ..., 15
  __m128i del;

  TIDY_V2 explicit V2PrintableStays(const TranslationTable& table)
      : del(_mm_set1_epi8(static_cast<char>(table[127]))) {
    rows[0] = Row(table.data());
    rows[1] = Row(table.data() + 16);
    for (int h = 8; h < 16; ++h) rows[h - 6] = Row(table.data() + 16 * h);
  }

  TIDY_V2 __m128i operator()(__m128i x) const {
    // (x & 0x1F) + 0x70 keeps the low nibble and has its top bit where bit 4 is.
    const __m128i even = _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x70));
    const __m128i odd = _mm_xor_si128(even, _mm_set1_epi8(static_cast<char>(0x80)));
    auto pair = [&](int r) TIDY_V2 {
      return _mm_or_si128(_mm_shuffle_epi8(rows[r], even), _mm_shuffle_epi8(rows[r + 1], odd));
    };
    const __m128i bit6 = _mm_add_epi8(x, x);
    const __m128i below128 = BlendTop(pair(0), del, bit6);
    const __m128i bit5 = _mm_add_epi8(bit6, bit6);
    const __m128i rows8to11 = BlendTop(pair(2), pair(4), bit5);
    const __m128i rows12to15 = BlendTop(pair(6), pair(8), bit5);
    const __m128i above127 = BlendTop(rows8to11, rows12to15, bit6);
    return BlendTop(BlendTop(below128, above127, x), x, Printable(x));
  }
};

// Any table at all, as Avx2Lookup: a shuffle per row that changes.
struct V2Lookup {
  static constexpr bool kSkipsClean = false;
  int rows = 0;
  __m128i high[16];
  __m128i row[16];

  TIDY_V2 explicit V2Lookup(const TranslationTable& table) {
    for (int h = 0; h < 16; ++h) {
      bool same = true;
      for (int value = h * 16; value < h * 16 + 16; ++value) {
        same = same && table[static_cast<std::size_t>(value)] == value;
      }
      if (same) continue;
      high[rows] = _mm_set1_epi8(static_cast<char>(h));
      row[rows] = Row(table.data() + h * 16);
      ++rows;
    }
  }

  TIDY_V2 __m128i operator()(__m128i x) const {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i low = _mm_and_si128(x, nibble);
    const __m128i high_of_x = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
    __m128i result = x;
    for (int i = 0; i < rows; ++i) {
      result = _mm_blendv_epi8(result, _mm_shuffle_epi8(row[i], low),
                               _mm_cmpeq_epi8(high_of_x, high[i]));
    }
    return result;
  }
};

TIDY_DEFINE_WALK(RunV2, TIDY_V2, __m128i, _mm_loadu_si128, _mm_storeu_si128, _mm_load_si128,
                 _mm_store_si128)

// Whether the kept bytes of `plan` have one high nibble.
bool KeptInOneRow(const TranslationPlan& plan) {
  for (std::size_t k = 0; k < plan.kept_count; ++k) {
    if ((plan.kept[k] ^ plan.kept[0]) & 0xF0) return false;
  }
  return plan.kept_count > 0;
}

TIDY_V2 void OneByteV2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  auto run = [&](const auto& op) TIDY_V2 { RunV2(op, bytes, count); };
  if (plan.kept_count > 1 && KeptInOneRow(plan)) {
    if (plan.kept[0] < 16) return run(V2OneByteRow<true>(plan));
    return run(V2OneByteRow<false>(plan));
  }
  switch (plan.kept_count) {
    case 0:
      return run(V2OneByte<0>(plan));
    case 1:
      return run(V2OneByte<1>(plan));
    case 2:
      return run(V2OneByte<2>(plan));
    case 3:
      return run(V2OneByte<3>(plan));
    default:
      return run(V2OneByte<4>(plan));
  }
}
static_assert(kMaxKept == 4);

template <int kRows>
TIDY_V2 void PeriodicRows(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (16 * kRows % plan.period == 0) return RunV2(V2Periodic<kRows, true>(plan), bytes, count);
  RunV2(V2Periodic<kRows, false>(plan), bytes, count);
}

TIDY_V2 void PeriodicV2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (plan.period <= 16) return PeriodicRows<1>(plan, bytes, count);
  if (plan.period <= 32) return PeriodicRows<2>(plan, bytes, count);
  PeriodicRows<4>(plan, bytes, count);
}
static_assert(kMaxPeriod == 64);

TIDY_V2 void PrintableStaysV2(const TranslationPlan& plan, unsigned char* bytes,
                              std::size_t count) {
  RunV2(V2PrintableStays(plan.table), bytes, count);
}

TIDY_V2 void LookupV2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunV2(V2Lookup(plan.table), bytes, count);
}

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

Kernel KernelFor(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
    case MappingKind::kNulOnly:
      return nullptr;
    case MappingKind::kOneByte:
      return WholeLines<OneByteV2>;
    case MappingKind::kPeriodic:
      return WholeLines<PeriodicV2>;
    case MappingKind::kPrintableStays:
      return WholeLines<PrintableStaysV2>;
    case MappingKind::kLookup:
      return WholeLines<LookupV2>;
  }
  return nullptr;
}

}  // namespace

}  // namespace tidy::kernels::x86

namespace tidy::kernels {
extern const KernelLevel x86_v2_level{x86::Supported, x86::KernelFor};
}  // namespace tidy::kernels
