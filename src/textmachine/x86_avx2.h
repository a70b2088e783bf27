// The AVX2 way through text, which the AVX-512 level runs too with wider
// steps of its own in places (x86_avx512.cpp): vectors of 32 bytes, judged
// with the constants derived.h makes from the rules.
//
// Each function carries its instruction set as a target attribute instead of
// its file being compiled with -mavx2, for the reason kernels/x86.h gives.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <utility>

#include "textmachine/derived.h"
#include "textmachine/level.h"
#include "textmachine/rules.h"
#include "textmachine/squeeze.h"

#define TIDY_TEXT_AVX2 __attribute__((target("avx2,bmi,bmi2")))

namespace tidy::text::avx2 {

TIDY_TEXT_AVX2 inline __m256i Twice(const unsigned char (&sixteen)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

TIDY_TEXT_AVX2 inline __m256i Bytes(unsigned char value) {
  return _mm256_set1_epi8(static_cast<char>(value));
}

TIDY_TEXT_AVX2 inline std::uint32_t Bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// The bytes in low..high, as a vector mask.
TIDY_TEXT_AVX2 inline __m256i Within(__m256i v, unsigned char low, unsigned char high) {
  if (low == high) return _mm256_cmpeq_epi8(v, Bytes(low));
  const __m256i from_low = _mm256_sub_epi8(v, Bytes(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(from_low, Bytes(static_cast<unsigned char>(high - low))),
                           from_low);
}

TIDY_TEXT_AVX2 inline __m256i Within(__m256i v, ByteRange range) {
  return Within(v, range.low, range.high);
}

TIDY_TEXT_AVX2 inline std::uint32_t In(__m256i v, unsigned char low, unsigned char high) {
  return Bits(Within(v, low, high));
}

TIDY_TEXT_AVX2 inline std::uint32_t Is(__m256i v, unsigned char value) {
  return Bits(_mm256_cmpeq_epi8(v, Bytes(value)));
}

// The bytes of `v` in a set of ASCII bytes, by two lookups of a half byte.
// What the tables `low` and `high` (16 bytes, twice) give each byte of `v`
// by its low and its high half, the two together.
TIDY_TEXT_AVX2 inline __m256i ByHalves(__m256i v, __m256i low, __m256i high) {
  const __m256i nibble = Bytes(0x0F);
  return _mm256_and_si256(_mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
                          _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
}

// The bytes where a vector mask is not 0, as bits.
TIDY_TEXT_AVX2 inline std::uint32_t NonZero(__m256i v) {
  return ~Bits(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()));
}

TIDY_TEXT_AVX2 inline std::uint32_t InSet(__m256i v, const NibbleSet& set) {
  return NonZero(ByHalves(v, Twice(set.low), Twice(set.high)));
}

// The three lookup tables of UTF-8 (rules.h), in both halves of a vector.
struct Utf8Tables {
  __m256i first_high;
  __m256i first_low;
  __m256i second_high;
  TIDY_TEXT_AVX2 Utf8Tables()
      : first_high(Twice(kFirstHigh)), first_low(Twice(kFirstLow)), second_high(Twice(kSecondHigh)) {}
};

// The hidden characters whose last byte is in `v`, the bytes before it in
// `prev1` (one before), `prev2` and `prev3`.
template <std::size_t F>
TIDY_TEXT_AVX2 inline __m256i HiddenAtLast(__m256i v, __m256i prev1, __m256i prev2, __m256i prev3) {
  static constexpr HiddenForm form = kHiddenForms.forms[F];
  const __m256i before[3] = {prev1, prev2, prev3};
  __m256i hit = Within(v, form.last_low, form.last_high);
  for (std::size_t k = 0; k + 1 < form.length; ++k) {
    hit = _mm256_and_si256(hit, _mm256_cmpeq_epi8(before[form.length - 2 - k], Bytes(form.prefix[k])));
  }
  return hit;
}

TIDY_TEXT_AVX2 inline __m256i Hidden(__m256i v, __m256i prev1, __m256i prev2, __m256i prev3) {
  return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT_AVX2 {
    __m256i any = _mm256_setzero_si256();
    ((any = _mm256_or_si256(any, HiddenAtLast<F>(v, prev1, prev2, prev3))), ...);
    return any;
  }(std::make_index_sequence<kHiddenForms.count>{});
}

// Where a hidden character may be: its lead where it would stand.
TIDY_TEXT_AVX2 inline __m256i HiddenLeadsBefore(__m256i prev1, __m256i prev2, __m256i prev3) {
  return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT_AVX2 {
    const __m256i before[3] = {prev1, prev2, prev3};
    __m256i any = _mm256_setzero_si256();
    ((any = _mm256_or_si256(any, _mm256_cmpeq_epi8(before[kHiddenForms.forms[F].length - 2],
                                                   Bytes(kHiddenForms.forms[F].prefix[0])))),
     ...);
    return any;
  }(std::make_index_sequence<kHiddenForms.count>{});
}

// Whether the 32 bytes `v`, after the 32 bytes `prev` (zero at a character
// boundary), are all ASCII or bytes of well-formed characters that stay,
// counting the characters that `prev` cut and leaving those `v` cuts for the
// next vector. Without `hidden` only their form is checked, for where
// something else stops at each hidden character.
TIDY_TEXT_AVX2 inline bool AllStay(__m256i v, __m256i prev, const Utf8Tables& tables,
                                   bool hidden = true) {
  const __m256i joint = _mm256_permute2x128_si256(prev, v, 0x21);
  const __m256i prev1 = _mm256_alignr_epi8(v, joint, 15);
  const __m256i prev2 = _mm256_alignr_epi8(v, joint, 14);
  const __m256i prev3 = _mm256_alignr_epi8(v, joint, 13);
  const __m256i nibble = Bytes(0x0F);
  const __m256i flags = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(tables.first_high, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
          _mm256_shuffle_epi8(tables.first_low, _mm256_and_si256(prev1, nibble))),
      _mm256_shuffle_epi8(tables.second_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
  // The top bit where a lead two or three bytes before wants a continuation.
  const __m256i wanted = _mm256_and_si256(
      _mm256_or_si256(_mm256_subs_epu8(prev2, Bytes(kWantsThird - 0x80)),
                      _mm256_subs_epu8(prev3, Bytes(kWantsFourth - 0x80))),
      Bytes(0x80));
  __m256i wrong = _mm256_xor_si256(wanted, flags);
  // The hidden characters, seen at their last byte; only looked for where
  // one of their leads is.
  if (hidden) {
    const __m256i leads = HiddenLeadsBefore(prev1, prev2, prev3);
    if (!_mm256_testz_si256(leads, leads)) wrong = _mm256_or_si256(wrong, Hidden(v, prev1, prev2, prev3));
  }
  return _mm256_testz_si256(wrong, wrong) != 0;
}

// Whether a character may run from the end of `v` into what follows: a lead
// byte in one of its last three places, as the lookups of AllStay see one.
TIDY_TEXT_AVX2 inline bool OpensAtEnd(__m256i v) {
  const __m256i last_leads = _mm256_setr_epi8(
      -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      -1, -1, -1, -1, -1, -1, static_cast<char>(kWantsFourth - 1), static_cast<char>(kWantsThird - 1),
      static_cast<char>(0xBF));
  const __m256i over = _mm256_subs_epu8(v, last_leads);
  return !_mm256_testz_si256(over, over);
}

// How many bytes at the end of `v` belong to a character it cuts: 0-3.
TIDY_TEXT_AVX2 inline std::size_t OpenLength(__m256i v) {
  if ((Bits(Within(v, 0xC0, 0xFF)) >> 31) != 0) return 1;
  if ((Bits(Within(v, kWantsThird, 0xFF)) >> 30 & 1) != 0) return 2;
  if ((Bits(Within(v, kWantsFourth, 0xFF)) >> 29 & 1) != 0) return 3;
  return 0;
}

// A bit mask of 32 bytes as a vector mask.
TIDY_TEXT_AVX2 inline __m256i Spread(std::uint32_t bits) {
  const __m256i word = _mm256_set1_epi32(static_cast<int>(bits));
  const __m256i spread = _mm256_shuffle_epi8(
      word, _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                             3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

// The answers to kUtf8Queries for the 32 positions of `v[0]`, `v[k]` being
// the 32 bytes k places on.
template <class Test>
TIDY_TEXT_AVX2 inline void AnswerQueries(Test test, auto* answers) {
  [&]<std::size_t... I>(std::index_sequence<I...>) TIDY_TEXT_AVX2 {
    ((answers[I] = test(kUtf8Queries.items[I].offset, kUtf8Queries.items[I].low,
                        kUtf8Queries.items[I].high)),
     ...);
  }(std::make_index_sequence<kUtf8Queries.count>{});
}

// Each position of the 32 bytes at `p` judged with the three bytes after
// it. Every lead byte starts a character or an ill-formed sequence, so a
// byte stays exactly when a well-formed character that stays covers it.
struct Judged {
  std::uint32_t kept;  // bytes of characters that stay
  std::uint32_t cut;   // the lead of one the 32 bytes cut
};

TIDY_TEXT_AVX2 inline Judged JudgeEach(const unsigned char* p) {
  __m256i v[4];
  for (int k = 0; k < 4; ++k) v[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + k));
  std::uint32_t answers[kUtf8Queries.count];
  AnswerQueries([&](std::uint8_t k, unsigned char low, unsigned char high)
                    TIDY_TEXT_AVX2 { return In(v[k], low, high); },
                answers);
  const StayingStarts<std::uint32_t> starts = JudgeStarts(answers);
  return {starts.Covered(), starts.Cut()};
}

// The control sequences ESC [ parameters final that start at the ESCs
// `escs` of the 32 bytes `v`, with `w` the 32 after them: each start carries
// through its run of parameter bytes to the byte after, which must be a
// final. Sets the bytes they cover, as bits of `v` and `w`, and the ESCs that
// start something else; false where one has another form or runs past `w`.
// With `keep_sgr`, the SGRs among them are `kept` instead of covered.
TIDY_TEXT_AVX2 inline bool ControlSequences(__m256i v, __m256i w, std::uint32_t escs, bool keep_sgr,
                                            std::uint64_t& covered, std::uint64_t& kept,
                                            std::uint32_t& others) {
  const auto both = [](std::uint32_t low, std::uint32_t high) {
    return low | std::uint64_t{high} << 32;
  };
  const std::uint64_t starts = escs & both(Is(v, kCsiOpener), Is(w, kCsiOpener)) >> 1;
  const std::uint64_t parameters = both(Bits(Within(v, kCsiParameters)), Bits(Within(w, kCsiParameters)));
  std::uint64_t sum = 0;
  const bool over = __builtin_add_overflow(parameters, starts << 2, &sum);
  const std::uint64_t ends = sum & ~parameters;
  if (over || (ends >> 63) != 0 || __builtin_popcountll(ends) != __builtin_popcountll(starts) ||
      (ends & ~both(Bits(Within(v, kCsiFinals)), Bits(Within(w, kCsiFinals)))) != 0) {
    return false;
  }
  covered = (ends << 1) - starts;
  kept = 0;
  if (keep_sgr) {
    // Parameters but those above the last of an SGR's.
    static_assert(kSgrParameters.low == kCsiParameters.low && kSgrParameters.high < 0x7F);
    const __m256i above = Bytes(kSgrParameters.high);
    const std::uint64_t sgr_parameters =
        parameters & ~both(Bits(_mm256_cmpgt_epi8(v, above)), Bits(_mm256_cmpgt_epi8(w, above)));
    kept = KeptSgrs(starts, ends, covered, sgr_parameters, both(Is(v, kSgrFinal), Is(w, kSgrFinal)));
    covered &= ~kept;
  }
  others = escs & ~static_cast<std::uint32_t>(starts);
  return true;
}

// A control sequence ESC [ parameters final at `p` (an ESC) within 16
// bytes, cleaned at once (left as it is where keep_sgr keeps it): its
// length, or 0 when it is something else.
TIDY_TEXT_AVX2 inline std::size_t ControlSequence(const TextSetup& setup, unsigned char* p,
                                                  std::size_t count) {
  if (count < 16 || p[1] != kCsiOpener) return 0;
  const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const auto in = [w](ByteRange range) TIDY_TEXT_AVX2 {
    const __m128i from_low = _mm_sub_epi8(w, _mm_set1_epi8(static_cast<char>(range.low)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
        _mm_min_epu8(from_low, _mm_set1_epi8(static_cast<char>(range.high - range.low))), from_low)));
  };
  const auto end = static_cast<std::uint32_t>(__builtin_ctz(~in(kCsiParameters) & ~3u));
  if (end >= 16 || (in(kCsiFinals) >> end & 1) == 0) return 0;
  if (setup.rules.keep_sgr && p[end] == kSgrFinal &&
      static_cast<std::uint32_t>(__builtin_ctz(~in(kSgrParameters) & ~3u)) == end) {
    return end + 1;
  }
  // Every byte of it is one the plan keeps, or ESC. Written a byte at a
  // time: a vector store past its end would hold up the next load.
  const unsigned char part = setup.part[kCsiOpener];
  p[0] = setup.part[kOpener];
  for (std::uint32_t at = 1; at <= end; ++at) p[at] = part;
  return end + 1;
}

// What the steps of 64 bytes through ASCII dense with control sequences
// know of each byte, as bits.
struct SequenceClasses {
  std::uint64_t high, changes, escs, opens_csi, parameters, finals;
  std::uint64_t sgr_parameters = 0, sgr_finals = 0;  // only where SGRs are kept
};

// One such step: the control sequences that start in the 64 bytes `v`,
// found with the 64 after them `w` by the same carry as in ControlSequences
// at 128 bits. Sets the bytes of `v` to fill (those that change, and those
// of the sequences but the SGRs kept with kKeepSgr) and `carry`, on entry the
// bytes at the start of `v` that end a sequence begun before, on return those
// of `w`. False where it cannot be taken.
template <bool kKeepSgr>
inline bool SequenceStep(const SequenceClasses& v, const SequenceClasses& w, std::uint64_t& carry,
                         std::uint64_t& fill) {
  if (v.high != 0) return false;
  const std::uint64_t starts = v.escs & (v.opens_csi >> 1 | w.opens_csi << 63);
  if (v.escs != starts) return false;
  // One added at the third byte of each sequence carries through its
  // parameters to the byte after them, which must be a final; no two
  // carries meet, as parameters hold no ESC.
  std::uint64_t sum_low = 0;
  std::uint64_t sum_high = 0;
  const bool through = __builtin_add_overflow(v.parameters, starts << 2, &sum_low);
  if (__builtin_add_overflow(w.parameters, (starts >> 62) + through, &sum_high)) return false;
  const std::uint64_t ends_low = sum_low & ~v.parameters;
  const std::uint64_t ends_high = sum_high & ~w.parameters;
  if (((ends_low & ~v.finals) | (ends_high & ~w.finals)) != 0) return false;
  // From each start to its end: (ends << 1) - starts at 128 bits.
  std::uint64_t covered = ((ends_low << 1) - starts) | carry;
  carry = (ends_high << 1 | ends_low >> 63) - ((ends_low << 1) < starts);
  std::uint64_t changes = v.changes;
  if constexpr (kKeepSgr) {
    const std::uint64_t kept =
        KeptSgrsInStep(starts, ends_low, covered, carry, {v.sgr_parameters, v.sgr_finals},
                       {w.sgr_parameters, w.sgr_finals});
    covered &= ~kept;
    changes &= ~kept;
  }
  fill = changes | covered;
  return true;
}

// After such steps: the end of a sequence carried into what comes next
// (the bytes `carry` from `at` on), replaced and passed. Where it stops.
inline std::size_t PassCarried(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                               std::uint64_t carry) {
  for (std::uint64_t bits = carry; bits != 0; bits &= bits - 1) {
    bytes[at + static_cast<std::size_t>(__builtin_ctzll(bits))] = setup.part[kCsiOpener];
  }
  return carry != 0 ? at + 64 - static_cast<std::size_t>(__builtin_clzll(carry)) : at;
}

// What stays and what changes under the plan, as vectors.
struct PlanVectors {
  __m256i fill;
  __m256i kept_controls[kMaxKept];
  // 0xFF at the controls below 16 that stay (when all that stay are).
  __m256i kept_low;
  bool low_kept;

  TIDY_TEXT_AVX2 explicit PlanVectors(const TextSetup& setup)
      : fill(Bytes(static_cast<unsigned char>(setup.uniform_byte))), low_kept(setup.kept_below_16) {
    unsigned char low[16] = {};
    for (std::size_t k = 0; k < kMaxKept; ++k) {
      kept_controls[k] = Bytes(setup.kept_controls[k]);
      if (k < setup.plan.kept_count && setup.kept_controls[k] < 16) low[setup.kept_controls[k]] = 0xFF;
    }
    kept_low = Twice(low);
  }

  // The controls of `v` that stay, as a vector mask, by comparing each.
  TIDY_TEXT_AVX2 __m256i Staying(__m256i v) const {
    __m256i kept = _mm256_cmpeq_epi8(v, kept_controls[0]);
    for (std::size_t k = 1; k < kMaxKept; ++k) {
      kept = _mm256_or_si256(kept, _mm256_cmpeq_epi8(v, kept_controls[k]));
    }
    return kept;
  }
  // Bytes outside 32-126 that do not stay, those above 127 included.
  TIDY_TEXT_AVX2 __m256i Changing(__m256i v) const {
    // Controls below 16 that stay are found by one lookup of the byte
    // itself: 0-15 lifted to 0x70-0x7F, the rest to 0x80 and above, which
    // the lookup gives as 0.
    const __m256i kept = low_kept ? _mm256_shuffle_epi8(kept_low, _mm256_adds_epu8(v, Bytes(0x70)))
                                  : Staying(v);
    return _mm256_andnot_si256(kept, Outside(v));
  }
  // Outside 32-126, as signed bytes lifted by 96.
  TIDY_TEXT_AVX2 static __m256i Outside(__m256i v) {
    return _mm256_cmpgt_epi8(_mm256_add_epi8(v, Bytes(96)), Bytes(static_cast<unsigned char>(-34)));
  }
};

// The shuffle that gathers the kept bytes of each 8 of 16, by masks.
TIDY_TEXT_AVX2 inline __m128i SqueezeShuffle(std::uint32_t low, std::uint32_t high) {
  const __m128d lower = _mm_castsi128_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kSqueezeShuffles[low])));
  return _mm_castpd_si128(_mm_loadh_pd(lower, reinterpret_cast<const double*>(&kSqueezeUpperShuffles[high])));
}

// The squeeze of drop (level.h): 64 bytes a step, each 8 gathered by a
// shuffle and stored where the last ends.
TIDY_TEXT_AVX2 inline std::size_t Squeeze(unsigned char marker, const unsigned char* in,
                                          std::size_t count, unsigned char* out) {
  const __m256i marks = Bytes(marker);
  std::size_t at = 0;
  std::size_t produced = 0;
  // Each store ends at or before the end of the 64 bytes just read. Where
  // they hold no marker (text with few to drop) they are copied whole; a
  // step of 32 would guess wrong too often in between.
  for (; at + 64 <= count; at += 64) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at + 32));
    const std::uint64_t kept = ~(std::uint64_t{Bits(_mm256_cmpeq_epi8(a, marks))} |
                                 std::uint64_t{Bits(_mm256_cmpeq_epi8(b, marks))} << 32);
    if (kept == ~std::uint64_t{0}) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + produced), a);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + produced + 32), b);
      produced += 64;
      continue;
    }
    const __m128i quarters[4] = {_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1),
                                 _mm256_castsi256_si128(b), _mm256_extracti128_si256(b, 1)};
    for (int quarter = 0; quarter < 4; ++quarter) {
      const auto low = static_cast<std::uint32_t>(kept >> (16 * quarter) & 0xFF);
      const auto high = static_cast<std::uint32_t>(kept >> (16 * quarter + 8) & 0xFF);
      const __m128i gathered = _mm_shuffle_epi8(quarters[quarter], SqueezeShuffle(low, high));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + produced), gathered);
      produced += kSqueezeCounts[low];
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + produced), _mm_unpackhi_epi64(gathered, gathered));
      produced += kSqueezeCounts[high];
    }
  }
  return produced + SqueezePortable(marker, in + at, count - at, out + produced);
}

std::size_t Quiet(const TextSetup& setup, unsigned char* bytes, std::size_t at, std::size_t count,
                  __m256i& prev, bool& open);
std::size_t Rough(const TextSetup& setup, unsigned char* bytes, std::size_t at, std::size_t count);
std::size_t Kept(const TextSetup& setup, const StopBytes& stops, const unsigned char* bytes,
                 std::size_t count, std::uint64_t* line_feeds);

// The look at kept text for plans that keep 32-126 and replace the rest by
// one byte but a few controls, or none.
inline KeptText KeptFor(const TextSetup& setup) {
  return setup.printable_stays && setup.uniform_byte >= 0 ? Kept : nullptr;
}

}  // namespace tidy::text::avx2
