// The AVX2 level: a kernel for every kind of mapping, one vector of 32 bytes
// at a time.
#include "kernels/x86.h"

#define TIDY_AVX2 TIDY_TARGET("avx2")

namespace tidy::kernels::x86 {

namespace {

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

// vpblendvb, which looks at the top bit of each byte of `mask` only. Given as
// the instruction itself: the compiler, which does not know that only the top
// bit counts, adds a compare with zero before each select by a shifted index
// to make a full mask of it.
TIDY_AVX2 inline __m256i BlendTop(__m256i if_clear, __m256i if_set, __m256i mask) {
  __m256i picked;
  asm("vpblendvb %3, %2, %1, %0" : "=x"(picked) : "x"(if_clear), "x"(if_set), "x"(mask));
  return picked;
}

// Selects by bits 4..7 of each byte of an index, each brought to the top bit
// once (see BlendTop).
class SelectBy {
 public:
  TIDY_AVX2 explicit SelectBy(__m256i index)
      : on_top_{_mm256_slli_epi16(index, 3), _mm256_slli_epi16(index, 2),
                _mm256_slli_epi16(index, 1), index} {}
  template <int kBit>
  TIDY_AVX2 __m256i Bit(__m256i if_clear, __m256i if_set) const {
    return BlendTop(if_clear, if_set, on_top_[kBit - 4]);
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

// Any mapping in which 32..126 stay: the rows 0, 1 and 8..15 and DEL. On Zen
// the shuffles and the selects share two of the four vector pipes, so the two
// rows of a pair are told apart by the index rather than by a select: the
// even row's index has its top bit set where bit 4 of x is set, which makes
// vpshufb give 0 there, and the odd row's index is the same with that bit
// flipped; the pair is the OR of the two. Bits 5..7 select by blends, their
// masks brought to the top by additions, which any pipe takes. 127, alone in
// its row, is selected by bit 6 (which no byte below 32 has); the printable
// bytes are put back at the end by the test of Changes, which the compiler
// then makes once for both.
struct Avx2PrintableStays : Avx2SkipsPrintable {
  __m256i rows[10];  // 0, 1, 8, 9, ..., 15
  __m256i del;

  TIDY_AVX2 explicit Avx2PrintableStays(const TranslationTable& table)
      : del(_mm256_set1_epi8(static_cast<char>(table[127]))) {
    rows[0] = Row(table.data());
    rows[1] = Row(table.data() + 16);
    for (int h = 8; h < 16; ++h) rows[h - 6] = Row(table.data() + 16 * h);
  }

  TIDY_AVX2 __m256i operator()(__m256i x) const {
    // (x & 0x1F) + 0x70 keeps the low nibble and has its top bit where bit 4 is.
    const __m256i even =
        _mm256_add_epi8(_mm256_and_si256(x, _mm256_set1_epi8(0x1F)), _mm256_set1_epi8(0x70));
    const __m256i odd = _mm256_xor_si256(even, _mm256_set1_epi8(static_cast<char>(0x80)));
    auto pair = [&](int r) TIDY_AVX2 {
      return _mm256_or_si256(_mm256_shuffle_epi8(rows[r], even),
                             _mm256_shuffle_epi8(rows[r + 1], odd));
    };
    const __m256i bit6 = _mm256_add_epi8(x, x);
    const __m256i bit5 = _mm256_add_epi8(bit6, bit6);
    const __m256i below128 = BlendTop(pair(0), del, bit6);
    const __m256i rows8to11 = BlendTop(pair(2), pair(4), bit5);
    const __m256i rows12to15 = BlendTop(pair(6), pair(8), bit5);
    const __m256i above127 = BlendTop(rows8to11, rows12to15, bit6);
    return _mm256_blendv_epi8(BlendTop(below128, above127, x), x, Printable(x));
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

TIDY_DEFINE_WALK(RunAvx2, TIDY_AVX2, __m256i, _mm256_loadu_si256, _mm256_storeu_si256,
                 _mm256_load_si256, _mm256_store_si256)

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

TIDY_AVX2 void NulAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2Nul{_mm256_set1_epi8(static_cast<char>(plan.byte))}, bytes, count);
}

template <int kRows>
TIDY_AVX2 void PeriodicRows(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (16 * kRows % plan.period == 0) return RunAvx2(Avx2Periodic<kRows, true>(plan), bytes, count);
  RunAvx2(Avx2Periodic<kRows, false>(plan), bytes, count);
}

TIDY_AVX2 void PeriodicAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (plan.period <= 16) return PeriodicRows<1>(plan, bytes, count);
  if (plan.period <= 32) return PeriodicRows<2>(plan, bytes, count);
  PeriodicRows<4>(plan, bytes, count);
}
static_assert(kMaxPeriod == 64);

TIDY_AVX2 void PrintableStaysAvx2(const TranslationPlan& plan, unsigned char* bytes,
                                  std::size_t count) {
  RunAvx2(Avx2PrintableStays(plan.table), bytes, count);
}

TIDY_AVX2 void LookupAvx2(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunAvx2(Avx2Lookup(plan.table), bytes, count);
}

bool Supported() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

Kernel KernelFor(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
      return nullptr;
    case MappingKind::kNulOnly:
      return WholeLines<NulAvx2>;
    case MappingKind::kOneByte:
      return WholeLines<OneByteAvx2>;
    case MappingKind::kPeriodic:
      return WholeLines<PeriodicAvx2>;
    case MappingKind::kPrintableStays:
      return WholeLines<PrintableStaysAvx2>;
    case MappingKind::kLookup:
      return WholeLines<LookupAvx2>;
  }
  return nullptr;
}

}  // namespace

}  // namespace tidy::kernels::x86

namespace tidy::kernels {
extern const KernelLevel x86_avx2_level{x86::Supported, x86::KernelFor};
}  // namespace tidy::kernels
