// The AVX-512 level of the text machine (with VBMI, the level of the byte
// kernels' full lookup): the way of x86_run.h, its calm stretches, dense
// control sequences and rough bytes in steps of 64 bytes, each test one
// compare into a mask. Chosen for every option set on a processor that has
// it; the wider steps serve plans whose controls that stay are below 16
// (all of the program's), the rest take AVX2's.
#include "textmachine/x86_run.h"

#ifdef TIDY_TEXT_EMULATE_AVX512
// A test build on a processor without AVX-512: the same code, each
// instruction done in portable code.
#include "helpers/emulated_avx512.h"
#define TIDY_TEXT_AVX512 TIDY_TEXT_AVX2
#else
#define TIDY_TEXT_AVX512 __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#endif

namespace tidy::text {

namespace avx512 {

using avx2::SequenceClasses;
using avx2::PassCarried;
using avx2::SequenceStep;

namespace {

TIDY_TEXT_AVX512 inline __m512i Set(unsigned char value) {
  return _mm512_set1_epi8(static_cast<char>(value));
}

// A table of 16 four times over, a vector to look up in. (Built in
// registers: these steps keep no table of their own on the stack, where a
// sanitizer's stand-in frames need not be aligned to 64.)
TIDY_TEXT_AVX512 inline __m512i Repeated(const unsigned char (&sixteen)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

TIDY_TEXT_AVX512 inline std::uint64_t In(__m512i x, unsigned char low, unsigned char high) {
  if (low == high) return _mm512_cmpeq_epi8_mask(x, Set(low));
  return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, Set(low)), Set(static_cast<unsigned char>(high - low)));
}

TIDY_TEXT_AVX512 inline std::uint64_t In(__m512i x, ByteRange range) {
  return In(x, range.low, range.high);
}

TIDY_TEXT_AVX512 inline std::uint64_t Is(__m512i x, unsigned char value) {
  return _mm512_cmpeq_epi8_mask(x, Set(value));
}

TIDY_TEXT_AVX512 inline std::uint64_t InSet(__m512i x, const NibbleSet& set) {
  const __m512i low = _mm512_shuffle_epi8(Repeated(set.low), _mm512_and_si512(x, Set(0x0F)));
  const __m512i high =
      _mm512_shuffle_epi8(Repeated(set.high), _mm512_and_si512(_mm512_srli_epi16(x, 4), Set(0x0F)));
  return _mm512_test_epi8_mask(low, high);
}

// 0xFF at the controls below 16 that stay, in each 16 bytes: a lookup of
// the byte itself lifted by 0x70 (0-15 to 0x70-0x7F, the rest to 0x80 and
// above, which the lookup gives as 0) tells whether it stays.
TIDY_TEXT_AVX512 inline __m512i KeptBelow16(const TextSetup& setup) {
  __m512i table = _mm512_setzero_si512();
  for (std::size_t k = 0; k < setup.plan.kept_count; ++k) {
    table = _mm512_mask_set1_epi8(table, std::uint64_t{0x0001000100010001} << setup.kept_controls[k], -1);
  }
  return table;
}

// The hidden characters whose last byte is in `v`, `before[k]` the bytes
// k + 1 places before.
template <std::size_t F>
TIDY_TEXT_AVX512 inline std::uint64_t HiddenAtLast(__m512i v, const __m512i (&before)[3]) {
  static constexpr HiddenForm form = kHiddenForms.forms[F];
  std::uint64_t hit = In(v, form.last_low, form.last_high);
  for (std::size_t k = 0; k + 1 < form.length; ++k) hit &= Is(before[form.length - 2 - k], form.prefix[k]);
  return hit;
}

TIDY_TEXT_AVX512 inline std::uint64_t Hidden(__m512i v, const __m512i (&before)[3]) {
  return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT_AVX512 {
    return (HiddenAtLast<F>(v, before) | ...);
  }(std::make_index_sequence<kHiddenForms.count>{});
}

TIDY_TEXT_AVX512 inline std::uint64_t HiddenLeads(const __m512i (&before)[3]) {
  return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT_AVX512 {
    return (Is(before[kHiddenForms.forms[F].length - 2], kHiddenForms.forms[F].prefix[0]) | ...);
  }(std::make_index_sequence<kHiddenForms.count>{});
}

// The three lookups of AllStay (x86_avx2.h) at 64 bytes, and the hidden
// characters: whether all of `v` stays, `before` the bytes before each.
struct Lookups {
  __m512i first_high;
  __m512i first_low;
  __m512i second_high;

  TIDY_TEXT_AVX512 Lookups()
      : first_high(Repeated(kFirstHigh)), first_low(Repeated(kFirstLow)), second_high(Repeated(kSecondHigh)) {}

  // A permute of a table of 16 four times over needs no mask of the index's
  // upper bits.
  TIDY_TEXT_AVX512 bool AllStay(__m512i v, const __m512i (&before)[3]) const {
    const __m512i flags = _mm512_ternarylogic_epi32(
        _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, _mm512_srli_epi16(before[0], 4), first_high),
        _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, before[0], first_low),
        _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, _mm512_srli_epi16(v, 4), second_high), 0x80);
    const __m512i wanted = _mm512_ternarylogic_epi32(
        _mm512_subs_epu8(before[1], Set(kWantsThird - 0x80)),
        _mm512_subs_epu8(before[2], Set(kWantsFourth - 0x80)), Set(0x80), 0xA8);
    if (_mm512_cmpneq_epi8_mask(wanted, flags) != 0) return false;
    // Only looked for where one of their leads is.
    return HiddenLeads(before) == 0 || Hidden(v, before) == 0;
  }
};

}  // namespace

// Quiet with AVX-512: one vector of 64 a step. The bytes before each
// position come from memory while those there are still as read (no store
// since: the usual case in text), else from the vector before.
TIDY_TEXT_AVX512 __attribute__((noinline)) std::size_t Quiet(const TextSetup& setup,
                                                             unsigned char* bytes, std::size_t at,
                                                             std::size_t count, __m256i& prev_half,
                                                             bool& open_io) {
  // In a register: the stores through `bytes` could alias the caller's.
  bool open = open_io;
  bool fresh = false;  // the 64 bytes before `at` are still as read
  // 0x80 at the bytes below 128 that change, by the seven bits a two-table
  // permute looks at: controls but those that stay, and DEL.
  const __m512i change_low = _mm512_maskz_set1_epi8(~setup.kept_controls_bits, static_cast<char>(0x80));
  const __m512i change_high = _mm512_maskz_set1_epi8(std::uint64_t{1} << 63, static_cast<char>(0x80));
  const Lookups lookups;
  const __m512i fill = Set(static_cast<unsigned char>(setup.uniform_byte));
  // The 32 bytes before `at` as the upper half of a vector.
  __m512i prev = _mm512_maskz_broadcast_i64x4(0xF0, prev_half);
  while (at + 64 <= count) {
    unsigned char* const p = bytes + at;
    const __m512i v = _mm512_loadu_si512(p);
    // Outside 32-126 and not staying, those above 127 included.
    const std::uint64_t change =
        _mm512_movepi8_mask(_mm512_or_si512(_mm512_permutex2var_epi8(change_low, v, change_high), v));
    if (change == 0 && !open) {
      fresh = true;
      at += 64;
      continue;
    }
    const std::uint64_t high = _mm512_movepi8_mask(v);
    if (high == 0 && !open) {
      if (setup.rules.escapes && Is(v, kOpener) != 0) break;
      _mm512_storeu_si512(p, _mm512_mask_blend_epi8(change, v, fill));
      prev = v;
      fresh = false;
      at += 64;
      continue;
    }
    if (!setup.rules.utf8) break;
    __m512i before[3];
    if (fresh) {
      for (int k = 0; k < 3; ++k) before[k] = _mm512_loadu_si512(p - 1 - k);
    } else {
      const __m512i joint = _mm512_maskz_alignr_epi64(0xFF, v, prev, 6);
      before[0] = _mm512_alignr_epi8(v, joint, 15);
      before[1] = _mm512_alignr_epi8(v, joint, 14);
      before[2] = _mm512_alignr_epi8(v, joint, 13);
    }
    if (!lookups.AllStay(v, before)) break;
    const std::uint64_t controls = change & ~high;
    if (controls != 0 && setup.rules.escapes && Is(v, kOpener) != 0) break;
    // Read before the store: a fill byte above 127 is no lead.
    open = p[63] >= 0xC0 || p[62] >= kWantsThird || p[61] >= kWantsFourth;
    fresh = controls == 0;
    if (!fresh) {
      _mm512_storeu_si512(p, _mm512_mask_blend_epi8(controls, v, fill));
      prev = v;
    }
    at += 64;
  }
  prev_half = fresh ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + at - 32))
                    : _mm512_maskz_extracti64x4_epi64(0xF, prev, 1);
  open_io = open;
  return at;
}

namespace {

// What each byte below 128 is to the steps through control sequences, by
// one two-table permute of its seven low bits: a bit for each class.
enum : char {
  kChanges = -128,
  kIsEsc = 1,
  kOpensCsi = 2,
  kParameter = 4,
  kFinal = 8,
  kSgrParameter = 16,
  kEndsSgr = 32
};

struct ClassTables {
  unsigned char low[64] = {};
  unsigned char high[64] = {};
};

consteval ClassTables MakeClassTables() {
  ClassTables tables;
  for (unsigned value = 0; value < 128; ++value) {
    unsigned char cls = 0;
    if (value == kOpener) cls |= kIsEsc;
    if (value == kCsiOpener) cls |= kOpensCsi;
    if (value >= kCsiParameters.low && value <= kCsiParameters.high) cls |= kParameter;
    if (value >= kCsiFinals.low && value <= kCsiFinals.high) cls |= kFinal;
    if (value >= kSgrParameters.low && value <= kSgrParameters.high) cls |= kSgrParameter;
    if (value == kSgrFinal) cls |= kEndsSgr;
    (value < 64 ? tables.low : tables.high)[value % 64] = cls;
  }
  return tables;
}
constexpr ClassTables kClassTables = MakeClassTables();

struct Classifier {
  __m512i low;
  __m512i high;

  TIDY_TEXT_AVX512 explicit Classifier(const TextSetup& setup)
      : low(_mm512_mask_set1_epi8(_mm512_loadu_si512(kClassTables.low), ~std::uint64_t{setup.kept_controls_bits} & 0xFFFFFFFFu,
                                  kChanges)),
        high(_mm512_mask_set1_epi8(_mm512_loadu_si512(kClassTables.high), std::uint64_t{1} << 63, kChanges)) {
    // A control that changes keeps its other classes (ESC its own).
    low = _mm512_or_si512(low, _mm512_maskz_set1_epi8(std::uint64_t{1} << kOpener, kIsEsc));
  }

  // Bytes above 127 are in no class (the permute would take 0xC2 for 'B').
  template <bool kKeepSgr>
  TIDY_TEXT_AVX512 SequenceClasses Classify(__m512i x) const {
    const __m512i c = _mm512_permutex2var_epi8(low, x, high);
    const std::uint64_t ascii = ~std::uint64_t{_mm512_movepi8_mask(x)};
    SequenceClasses classes{~ascii,
                    _mm512_movepi8_mask(c),
                    _mm512_mask_test_epi8_mask(ascii, c, Set(kIsEsc)),
                    _mm512_mask_test_epi8_mask(ascii, c, Set(kOpensCsi)),
                    _mm512_mask_test_epi8_mask(ascii, c, Set(kParameter)),
                    _mm512_mask_test_epi8_mask(ascii, c, Set(kFinal))};
    if constexpr (kKeepSgr) {
      classes.sgr_parameters = _mm512_mask_test_epi8_mask(ascii, c, Set(kSgrParameter));
      classes.sgr_finals = _mm512_mask_test_epi8_mask(ascii, c, Set(kEndsSgr));
    }
    return classes;
  }
};

}  // namespace

// ASCII text dense with control sequences ESC [ parameters final: the
// sequences that start in a vector of 64, found with the 64 after it by the
// same carry as in ControlSequences at 128 bits, and the text around them
// in one store (but the SGRs kept, with kKeepSgr). `carried`: the bytes at
// `at` that end a sequence begun before; when anything else comes they are
// replaced and passed, and the step stops at a character boundary.
template <bool kKeepSgr>
TIDY_TEXT_AVX512 __attribute__((noinline)) std::size_t Sequences(const TextSetup& setup,
                                                                 unsigned char* bytes,
                                                                 std::size_t at, std::size_t count,
                                                                 std::uint32_t& carried) {
  const Classifier classifier(setup);
  const auto classify = [&classifier](__m512i x) TIDY_TEXT_AVX512 {
    return classifier.Classify<kKeepSgr>(x);
  };
  const __m512i fill = Set(static_cast<unsigned char>(setup.uniform_byte));
  std::uint64_t carry = carried;
  if (at + 128 <= count) {
    // Each step classifies the 64 bytes after its vector, which are the
    // next step's.
    SequenceClasses v = classify(_mm512_loadu_si512(bytes + at));
    while (at + 128 <= count) {
      unsigned char* const p = bytes + at;
      const SequenceClasses w = classify(_mm512_loadu_si512(p + 64));
      std::uint64_t replace = 0;
      if (!SequenceStep<kKeepSgr>(v, w, carry, replace)) break;
      _mm512_storeu_si512(p, _mm512_mask_blend_epi8(replace, _mm512_loadu_si512(p), fill));
      v = w;
      at += 64;
    }
  }
  carried = 0;
  return PassCarried(setup, bytes, at, carry);
}

namespace {

// Where a rough step must stop, and the escape sequences it takes.
struct RoughEscapes {
  std::uint64_t hard = 0;  // only the machine or Run go on
  std::uint64_t soft = 0;  // a sequence runs on past the step: it starts again at its ESC
  std::uint64_t sequence = 0;
  std::uint64_t kept = 0;  // SGRs that keep_sgr keeps
};

constexpr std::uint64_t kLast = std::uint64_t{1} << 63;

// ESC [ parameters final: each start, added two places on to the mask of
// parameter bytes, carries through their run to the byte after, which must
// be a final. One that runs past the 64 bytes, has intermediates or is
// broken stops the step at its ESC. With `keep_sgr` the SGRs are kept.
TIDY_TEXT_AVX512 inline void RoughCsis(__m512i x0, std::uint64_t starts, bool keep_sgr,
                                       RoughEscapes& result) {
  const std::uint64_t parameters = In(x0, kCsiParameters);
  const std::uint64_t finals = In(x0, kCsiFinals);
  for (int attempt = 0; attempt < 2 && starts != 0; ++attempt) {
    std::uint64_t sum = 0;
    const bool carried_out = __builtin_add_overflow(parameters, starts << 2, &sum);
    const std::uint64_t ends = sum & ~parameters;
    if (!carried_out && __builtin_popcountll(ends) == __builtin_popcountll(starts) &&
        (ends & ~finals) == 0) {
      const std::uint64_t covered = (ends - starts) | ends;
      if (keep_sgr) {
        result.kept = KeptSgrs(starts, ends, covered, In(x0, kSgrParameters), Is(x0, kSgrFinal));
      }
      result.sequence |= covered & ~result.kept;
      return;
    }
    // Most often only the last runs on into the next step.
    const std::uint64_t last = std::uint64_t{1} << (63 - __builtin_clzll(starts));
    result.soft |= attempt == 0 ? last : starts;
    starts &= ~last;
  }
}

TIDY_TEXT_AVX512 inline RoughEscapes EscapesOf(__m512i x0, __m512i x1, bool keep_sgr) {
  RoughEscapes result;
  const std::uint64_t escs = Is(x0, kOpener);
  if (escs == 0) return result;
  const std::uint64_t opens = Is(x1, kCsiOpener);
  result.hard = escs & InSet(x1, kLongerAfterEscapeNibbles) & ~kLast;
  result.soft = escs & kLast;
  const std::uint64_t pairs = escs & InSet(x1, kEscapeFinalNibbles) & ~kLast;
  result.sequence = pairs | pairs << 1;
  result.soft |= escs & opens & (kLast | kLast >> 1);
  RoughCsis(x0, escs & opens & ~(kLast | kLast >> 1), keep_sgr, result);
  return result;
}

TIDY_TEXT_AVX512 inline StayingStarts<std::uint64_t> CharactersOf(const __m512i (&x)[4]) {
  std::uint64_t answers[kUtf8Queries.count];
  [&]<std::size_t... I>(std::index_sequence<I...>) TIDY_TEXT_AVX512 {
    ((answers[I] = In(x[kUtf8Queries.items[I].offset], kUtf8Queries.items[I].low,
                      kUtf8Queries.items[I].high)),
     ...);
  }(std::make_index_sequence<kUtf8Queries.count>{});
  return JudgeStarts(answers);
}

}  // namespace

// Rough (x86_avx2.cpp) with AVX-512: the same judgement, each test of the
// 64 bytes one compare into a mask, the bytes one to three places on loaded
// as they stand instead of shifted.
TIDY_TEXT_AVX512 __attribute__((noinline)) std::size_t Rough(const TextSetup& setup,
                                                             unsigned char* bytes, std::size_t at,
                                                             std::size_t count) {
  const __m512i fill = Set(static_cast<unsigned char>(setup.uniform_byte));
  const __m512i kept_table = KeptBelow16(setup);
  while (at + 67 <= count) {
    unsigned char* const p = bytes + at;
    __m512i x[4];
    for (int k = 0; k < 4; ++k) x[k] = _mm512_loadu_si512(p + k);
    const StayingStarts<std::uint64_t> characters = CharactersOf(x);
    const RoughEscapes escapes =
        setup.rules.escapes ? EscapesOf(x[0], x[1], setup.rules.keep_sgr) : RoughEscapes{};
    const std::uint64_t stop = escapes.hard | escapes.soft;
    const std::size_t length = stop == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(stop));
    if (length == 0) break;
    const std::uint64_t within = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
    const __m512i kept_control = _mm512_shuffle_epi8(kept_table, _mm512_adds_epu8(x[0], Set(0x70)));
    const std::uint64_t controls = (_mm512_cmplt_epu8_mask(x[0], Set(32)) | Is(x[0], 0x7F)) &
                                   _mm512_testn_epi8_mask(kept_control, kept_control);
    const std::uint64_t high = _mm512_movepi8_mask(x[0]);
    const std::uint64_t replace =
        ((controls & ~escapes.kept) | (high & ~characters.Covered()) | escapes.sequence) & within;
    _mm512_storeu_si512(p, _mm512_mask_blend_epi8(replace, x[0], fill));
    // Branches, not arithmetic, on what is rare: the next step's loads need
    // not wait for this one's judgement.
    if (length < 64) {
      at += length;
      if ((escapes.hard >> length & 1) != 0) break;
      continue;
    }
    at += 64;
    const std::size_t overhang = characters.Overhang();
    if (__builtin_expect(overhang != 0, 0)) at += overhang;
    if (replace == 0) break;
  }
  return at;
}

// Calm stretches, dense sequences and rough bytes at 64 bytes a step where
// the kept controls allow, else at AVX2's 32.
struct Steps {
  static bool Wider(const TextSetup& setup) { return setup.kept_below_16; }
  static std::size_t Quiet(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                           std::size_t count, __m256i& prev, bool& open) {
    return setup.kept_below_16 ? avx512::Quiet(setup, bytes, at, count, prev, open)
                               : avx2::Quiet(setup, bytes, at, count, prev, open);
  }
  static std::size_t Sequences(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                               std::size_t count, std::uint32_t& carried) {
    if (!setup.kept_below_16) return at;
    return setup.rules.keep_sgr ? avx512::Sequences<true>(setup, bytes, at, count, carried)
                                : avx512::Sequences<false>(setup, bytes, at, count, carried);
  }
  static std::size_t Rough(const TextSetup& setup, unsigned char* bytes, std::size_t at,
                           std::size_t count) {
    return setup.kept_below_16 ? avx512::Rough(setup, bytes, at, count)
                               : avx2::Rough(setup, bytes, at, count);
  }
};

}  // namespace avx512

namespace {

bool Supported() {
  __builtin_cpu_init();
#ifdef TIDY_TEXT_EMULATE_AVX512
  return __builtin_cpu_supports("avx2");
#else
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
         __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
#endif
}

CleanText CleanFor(const TextSetup& setup) {
  return setup.printable_stays ? avx2::Clean<avx512::Steps> : nullptr;
}

// The AVX2 look at kept text: it runs at the speed of the loads already.
KeptText KeptFor(const TextSetup& setup) { return avx2::KeptFor(setup); }

// Its squeeze is AVX2's: no instruction of the level's set gathers bytes.
TIDY_TEXT_AVX2 std::size_t SqueezeAvx512(unsigned char marker, const unsigned char* in, std::size_t count,
                                         unsigned char* out) {
  return avx2::Squeeze(marker, in, count, out);
}

}  // namespace

extern const TextLevel x86_avx512_text_level{Supported, CleanFor, KeptFor, SqueezeAvx512};

}  // namespace tidy::text
