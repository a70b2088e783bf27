#include "driver/clean_text.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define TIDY_WIDE_TEXT 1
#define TIDY_AVX2_TARGET __attribute__((target("avx2")))
#define TIDY_AVX512_TARGET __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi")))
#else
#define TIDY_WIDE_TEXT 0
#endif

namespace tidy {

namespace {

constexpr std::int32_t kEsc = 0x1B;

// What a terminal would act on or show in a way the reader does not see:
// C1 controls, the bidirectional embeddings, overrides and isolates, and
// the line and paragraph separators.
bool HiddenCharacter(std::int32_t value) {
  return (value >= 0x80 && value <= 0x9F) || (value >= 0x202A && value <= 0x202E) ||
         (value >= 0x2066 && value <= 0x2069) || value == 0x2028 || value == 0x2029;
}

bool InRange(std::int32_t value, std::int32_t low, std::int32_t high) {
  return value >= low && value <= high;
}

// The offset of the first byte from `bytes` on that is ESC or above 127, or
// `count`: the bytes the plan alone can take are looked at a vector at a time.
std::size_t FirstCandidate(const unsigned char* bytes, std::size_t count) {
  std::size_t at = 0;
#ifdef __SSE2__
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kEsc));
  for (; at + 16 <= count; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const int mask = _mm_movemask_epi8(v) | _mm_movemask_epi8(_mm_cmpeq_epi8(v, escape));
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < count; ++at) {
    if (bytes[at] >= 0x80 || bytes[at] == kEsc) return at;
  }
  return count;
}

}  // namespace

TextMachine::TextMachine(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules)
    : plan_(plan), escape_byte_(escape_byte), rules_(rules) {
  vector_text_ = true;
  for (std::size_t value = 0; value < 256; ++value) {
    const unsigned char alone = plan_.table[value];
    part_[value] = alone == value ? escape_byte_ : alone;
    if (value >= 32 && value <= 126) vector_text_ = vector_text_ && alone == value;
  }
  whole_fill_ = vector_text_ && part_[kEsc] == part_['['];
  // One byte for all that change, with a few controls that stay: the bytes
  // to replace go in one store.
  uniform_byte_ = plan_.kind == MappingKind::kOneByte ? plan_.byte : -1;
  kept_controls_.fill(' ');
  for (std::size_t k = 0; k < plan_.kept_count; ++k) {
    kept_controls_[k] = plan_.kept[k];
    if (plan_.kept[k] >= 0x80) uniform_byte_ = -1;
    kept_below_16_ = kept_below_16_ && plan_.kept[k] < 16;
    if (plan_.kept[k] < 32) kept_controls_bits_ |= std::uint32_t{1} << plan_.kept[k];
  }
  same_fill_ = whole_fill_ && uniform_byte_ == part_['['];
#if TIDY_WIDE_TEXT
  // The wide path where the plan's own level has AVX2: a plan made for a
  // lower level (as the tests do, to try each) gets the narrower paths.
  // Likewise AVX-512 where the plan's level is that of the VBMI kernels.
  bool level_has_avx2 = false;
  bool level_has_avx512 = false;
  for (const Isa isa : AllIsas()) {
    if (IsaName(isa) == "avx2") level_has_avx2 = plan_.isa >= isa;
    if (IsaName(isa) == "vbmi") level_has_avx512 = plan_.isa >= isa;
  }
  __builtin_cpu_init();
  wide_ = vector_text_ && level_has_avx2 && __builtin_cpu_supports("avx2");
  wider_ = wide_ && level_has_avx512 && __builtin_cpu_supports("avx512f") &&
           __builtin_cpu_supports("avx512bw");
#endif
}

TextMachine::Unit TextMachine::NextUnit(const unsigned char* bytes, std::size_t count,
                                        bool final) const {
  const unsigned char lead = bytes[0];
  if (lead < 0x80 || !rules_.utf8) return {1, lead};
  // The well-formed sequences of Unicode's table: the ranges of the second
  // byte leave out overlong forms, surrogates and values above U+10FFFF.
  std::size_t trail = 0;
  std::int32_t value = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {1, -1};
  }
  // The longest prefix that can still become a character is replaced as
  // one ill-formed sequence; the byte that breaks it starts the next one.
  for (std::size_t at = 1; at <= trail; ++at) {
    if (at >= count) return final ? Unit{at, -1} : Unit{0, -1};
    const unsigned char next = bytes[at];
    if (next < low || next > high) return {at, -1};
    value = (value << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {trail + 1, value};
}

void TextMachine::Alone(unsigned char* bytes, Unit unit) const {
  if (unit.length > 1 && unit.value >= 0 && !HiddenCharacter(unit.value)) return;
  for (std::size_t at = 0; at < unit.length; ++at) bytes[at] = plan_.table[bytes[at]];
}

void TextMachine::Part(unsigned char* bytes, Unit unit) const {
  if (unit.length == 1) {
    // A single byte alone is always what the plan makes of it.
    const unsigned char alone = plan_.table[bytes[0]];
    bytes[0] = alone == bytes[0] ? escape_byte_ : alone;
    return;
  }
  unsigned char alone[4];
  unit.length = std::min<std::size_t>(unit.length, sizeof alone);  // a character has at most 4
  std::memcpy(alone, bytes, unit.length);
  Alone(alone, unit);
  // A byte the plan would keep, such as the "[31m" of a colour, must not
  // stay behind as text.
  for (std::size_t at = 0; at < unit.length; ++at) {
    bytes[at] = alone[at] == bytes[at] ? escape_byte_ : alone[at];
  }
}

void TextMachine::Start(unsigned char* bytes, Unit unit) {
  // Only ESC opens a sequence: a C1 control is judged alone, like a C0 one.
  if (rules_.escapes && unit.length == 1 && unit.value == kEsc) {
    mode_ = Mode::kEscape;
    return Part(bytes, unit);
  }
  Alone(bytes, unit);
}

void TextMachine::Take(unsigned char* bytes, Unit unit) {
  const bool ascii = unit.length == 1 && InRange(unit.value, 0, 0x7F);
  const std::int32_t v = ascii ? unit.value : -1;
  Mode next = mode_;
  bool part = false;
  switch (mode_) {
    case Mode::kText:
      return Start(bytes, unit);
    case Mode::kEscape:
      part = InRange(v, 0x20, 0x7E);
      if (InRange(v, 0x20, 0x2F)) {
        next = Mode::kEscapeIntermediate;
      } else if (v == '[') {
        next = Mode::kCsi;
      } else if (v == ']' || v == 'P' || v == 'X' || v == '^' || v == '_') {
        next = Mode::kString;
      } else {
        next = Mode::kText;
      }
      break;
    case Mode::kEscapeIntermediate:
      part = InRange(v, 0x20, 0x7E);
      if (InRange(v, 0x30, 0x7E)) next = Mode::kText;
      break;
    case Mode::kCsi:
      part = InRange(v, 0x20, 0x7E);
      if (InRange(v, 0x20, 0x2F)) next = Mode::kCsiIntermediate;
      if (InRange(v, 0x40, 0x7E)) next = Mode::kText;
      break;
    case Mode::kCsiIntermediate:
      part = InRange(v, 0x20, 0x2F) || InRange(v, 0x40, 0x7E);
      if (InRange(v, 0x40, 0x7E)) next = Mode::kText;
      break;
    case Mode::kString: {
      // Anything up to the terminator belongs to the string, except what
      // ends it unterminated: a line end (so that it takes no more than the
      // rest of its line), CAN, SUB, and ESC. A C1 control is part of it.
      part = !(unit.length == 1 && (unit.value == 10 || unit.value == kEsc ||
                                    unit.value == 0x18 || unit.value == 0x1A));
      if (unit.length == 1 && unit.value == 7) next = Mode::kText;
      break;
    }
  }
  if (!part) {
    mode_ = Mode::kText;
    return Start(bytes, unit);
  }
  mode_ = next;
  Part(bytes, unit);
}

std::size_t TextMachine::CleanScalar(unsigned char* bytes, std::size_t count, bool final) {
  std::size_t done = 0;
  while (done < count) {
    const Unit unit = NextUnit(bytes + done, count - done, final);
    if (unit.length == 0) break;
    Take(bytes + done, unit);
    done += unit.length;
  }
  return done;
}

std::size_t TextMachine::PlainStretch(const unsigned char* bytes, std::size_t count) const {
  std::size_t at = 0;
  while (at < count) {
    at += FirstCandidate(bytes + at, count - at);
    if (at == count) break;
    const unsigned char byte = bytes[at];
    const bool special = byte == kEsc ? rules_.escapes : rules_.utf8;
    if (special) break;
    ++at;
  }
  return at;
}

#ifdef __SSE2__
namespace {
// The bytes of a vector at least `low`, as a bit mask (unsigned order).
int AtLeast(__m128i v, unsigned char low) {
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i bound = _mm_set1_epi8(static_cast<char>((low - 1) ^ 0x80));
  return _mm_movemask_epi8(_mm_cmpgt_epi8(_mm_xor_si128(v, flip), bound));
}
int Equal(__m128i v, unsigned char value) {
  return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(value))));
}
}  // namespace

std::size_t TextMachine::CleanUtf8Vectors(unsigned char* bytes, std::size_t count) const {
  // Every lead byte starts a character or an ill-formed sequence: a byte
  // stays exactly when a well-formed character that stays covers it. So each
  // position is looked at with the three bytes after it, and the bytes not
  // covered go through the table.
  const auto in = [](__m128i v, unsigned char low, unsigned char high) {
    return AtLeast(v, low) & ~(high == 0xFF ? 0 : AtLeast(v, static_cast<unsigned char>(high + 1)));
  };
  std::size_t at = 0;
  while (at + 16 + 3 <= count) {
    const unsigned char* p = bytes + at;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3));
    const int high = _mm_movemask_epi8(v0);
    const int cont1 = in(v1, 0x80, 0xBF);
    const int cont2 = in(v2, 0x80, 0xBF);
    const int cont3 = in(v3, 0x80, 0xBF);
    // C2 80-9F are C1 controls: replaced like ill-formed bytes.
    const int two = in(v0, 0xC2, 0xDF) & cont1 & ~(Equal(v0, 0xC2) & ~AtLeast(v1, 0xA0));
    const int e0 = Equal(v0, 0xE0);
    const int ed = Equal(v0, 0xED);
    const int second3 = (e0 & in(v1, 0xA0, 0xBF)) | (ed & in(v1, 0x80, 0x9F)) | (~e0 & ~ed & cont1);
    const int hidden3 = Equal(v0, 0xE2) & ((Equal(v1, 0x80) & in(v2, 0xA8, 0xAE)) |
                                           (Equal(v1, 0x81) & in(v2, 0xA6, 0xA9)));
    const int three = in(v0, 0xE0, 0xEF) & second3 & cont2 & ~hidden3;
    const int f0 = Equal(v0, 0xF0);
    const int f4 = Equal(v0, 0xF4);
    const int second4 = (f0 & in(v1, 0x90, 0xBF)) | (f4 & in(v1, 0x80, 0x8F)) | (~f0 & ~f4 & cont1);
    const int four = in(v0, 0xF0, 0xF4) & second4 & cont2 & cont3;
    const auto u2 = static_cast<std::uint32_t>(two);
    const auto u3 = static_cast<std::uint32_t>(three);
    const auto u4 = static_cast<std::uint32_t>(four);
    const std::uint32_t kept = u2 | (u2 << 1) | u3 | (u3 << 1) | (u3 << 2) | u4 | (u4 << 1) |
                               (u4 << 2) | (u4 << 3);
    // A character that runs past the vector starts the next round; ESC is
    // for the machine.
    std::uint32_t stop = (u2 & 0x8000u) | (u3 & 0xC000u) | (u4 & 0xE000u);
    bool stopped = false;
    if (rules_.escapes) {
      const auto machine = static_cast<std::uint32_t>(Equal(v0, kEsc));
      stopped = machine != 0;
      stop |= machine;
    }
    const std::size_t length =
        stop == 0 ? 16 : static_cast<std::size_t>(__builtin_ctz(stop));
    const std::uint32_t within = (1u << length) - 1;
    auto replaced = ((static_cast<std::uint32_t>(high) & ~kept) |
                     static_cast<std::uint32_t>((~high & ~AtLeast(v0, 0x20)) | Equal(v0, 0x7F))) &
                    within;
    while (replaced != 0) {
      const auto i = static_cast<std::size_t>(__builtin_ctz(replaced));
      replaced &= replaced - 1;
      bytes[at + i] = plan_.table[bytes[at + i]];
    }
    at += length;
    if (stopped || length == 0) break;
  }
  return at;
}
#else
std::size_t TextMachine::CleanUtf8Vectors(unsigned char*, std::size_t) const { return 0; }
#endif

std::size_t TextMachine::CleanUtf8Text(unsigned char* bytes, std::size_t count,
                                       bool final) const {
  // After a vector's worth the vectors are tried again.
  constexpr std::size_t kStretch = 16;
  std::size_t at = 0;
  while (at < count && at < kStretch) {
    const unsigned char byte = bytes[at];
    if (byte < 0x80) {
      if (byte == kEsc && rules_.escapes) break;
      bytes[at++] = plan_.table[byte];
      continue;
    }
    const Unit unit = NextUnit(bytes + at, count - at, final);
    if (unit.length == 0) break;
    if (unit.value < 0 || HiddenCharacter(unit.value)) {
      for (std::size_t i = 0; i < unit.length; ++i) bytes[at + i] = plan_.table[bytes[at + i]];
    }
    at += unit.length;
  }
  return at;
}

bool TextMachine::InBody(unsigned char byte) const {
  if (mode_ == Mode::kCsi) return byte >= 0x30 && byte <= 0x3F;
  return mode_ == Mode::kString && byte < 0x80 && byte != 7 && byte != 10 && byte != kEsc &&
         byte != 0x18 && byte != 0x1A;
}

std::size_t TextMachine::WholeSequence(unsigned char* bytes, std::size_t count) const {
  const auto in = [](unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
  };
  if (count < 2) return 0;
  const unsigned char second = bytes[1];
  std::size_t end = 2;
  if (second == '[') {
    while (end < count && in(bytes[end], 0x30, 0x3F)) ++end;
    while (end < count && in(bytes[end], 0x20, 0x2F)) ++end;
    if (end == count || !in(bytes[end], 0x40, 0x7E)) return 0;
    ++end;
  } else if (in(second, 0x20, 0x2F)) {
    while (end < count && in(bytes[end], 0x20, 0x2F)) ++end;
    if (end == count || !in(bytes[end], 0x30, 0x7E)) return 0;
    ++end;
  } else if (!in(second, 0x30, 0x7E) || second == ']' || second == 'P' || second == 'X' ||
             second == '^' || second == '_') {
    return 0;
  }
  for (std::size_t at = 0; at < end; ++at) bytes[at] = part_[bytes[at]];
  return end;
}

#if TIDY_WIDE_TEXT
namespace {

TIDY_AVX2_TARGET inline __m256i Twice(const unsigned char (&sixteen)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

TIDY_AVX2_TARGET inline __m256i Bytes(unsigned char value) {
  return _mm256_set1_epi8(static_cast<char>(value));
}

TIDY_AVX512_TARGET inline __m512i Set512(unsigned char value) {
  return _mm512_set1_epi8(static_cast<char>(value));
}

// A table of 16 four times over, a vector to look up in. (Built in
// registers: the AVX-512 paths keep no table of their own on the stack,
// where a sanitizer's stand-in frames need not be aligned to 64.)
TIDY_AVX512_TARGET inline __m512i Repeated512(const unsigned char (&sixteen)[16]) {
  return _mm512_maskz_broadcast_i32x4(0xFFFF, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sixteen)));
}

// 0xFF at the controls below 16 that stay, in each 16 bytes: a lookup of
// the byte itself lifted by 0x70 (0-15 to 0x70-0x7F, the rest to 0x80 and
// above, which the lookup gives as 0) tells whether it stays.
TIDY_AVX512_TARGET inline __m512i KeptBelow16(const std::array<unsigned char, kMaxKept>& kept,
                                              std::size_t count) {
  __m512i table = _mm512_setzero_si512();
  for (std::size_t k = 0; k < count; ++k) {
    table = _mm512_mask_set1_epi8(table, std::uint64_t{0x0001000100010001} << kept[k], -1);
  }
  return table;
}

TIDY_AVX2_TARGET inline std::uint32_t Bits(__m256i mask) {
  return static_cast<std::uint32_t>(_mm256_movemask_epi8(mask));
}

// The bytes in low..high, as a vector mask.
TIDY_AVX2_TARGET inline __m256i Within(__m256i v, unsigned char low, unsigned char high) {
  const __m256i from_low = _mm256_sub_epi8(v, Bytes(low));
  return _mm256_cmpeq_epi8(_mm256_min_epu8(from_low, Bytes(static_cast<unsigned char>(high - low))),
                           from_low);
}

// Where a pair of bytes goes wrong, by three lookups of 16 flags: the high
// and the low half of the byte before, and the high half of the byte itself.
// A position is in error when the three share a flag, or when it is, or is
// not, the second or third continuation byte of a character that needs it.
enum : unsigned char {
  kTooShort = 1 << 0,   // a lead, then no continuation
  kTooLong = 1 << 1,    // a continuation after ASCII
  kOverlong3 = 1 << 2,  // E0 80-9F
  kTooLarge = 1 << 3,   // F4 90-BF, F5-FF
  kSurrogate = 1 << 4,  // ED A0-BF
  kOverlong2 = 1 << 5,  // C0, C1
  kTooLarge1000 = 1 << 6,  // F5-FF 80-8F
  kOverlong4 = 1 << 6,     // F0 80-8F
  kTwoContinuations = 1 << 7,
};
constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoContinuations;
constexpr unsigned char kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
constexpr unsigned char kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
constexpr unsigned char kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};

// The three tables, in both halves of a vector.
struct Utf8Tables {
  __m256i first_high;
  __m256i first_low;
  __m256i second_high;
  TIDY_AVX2_TARGET Utf8Tables()
      : first_high(Twice(kFirstHigh)), first_low(Twice(kFirstLow)), second_high(Twice(kSecondHigh)) {}
};

// Whether the 32 bytes `v`, after the 32 bytes `prev` (zero at a character
// boundary), are all ASCII or bytes of well-formed characters that stay,
// counting the characters that `prev` cut and leaving those `v` cuts for the
// next vector.
TIDY_AVX2_TARGET inline bool AllStay(__m256i v, __m256i prev, const Utf8Tables& tables) {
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
      _mm256_or_si256(_mm256_subs_epu8(prev2, Bytes(0xE0 - 0x80)),
                      _mm256_subs_epu8(prev3, Bytes(0xF0 - 0x80))),
      Bytes(0x80));
  __m256i wrong = _mm256_xor_si256(wanted, flags);
  // The hidden characters, C2 80-9F, E2 80 A8-AE and E2 81 A6-A9, seen at
  // their last byte; only looked for where a C2 or E2 is.
  const __m256i c2 = _mm256_cmpeq_epi8(prev1, Bytes(0xC2));
  const __m256i e2 = _mm256_cmpeq_epi8(prev2, Bytes(0xE2));
  if (!_mm256_testz_si256(_mm256_or_si256(c2, e2), _mm256_or_si256(c2, e2))) {
    const __m256i hidden = _mm256_or_si256(
        _mm256_and_si256(c2, Within(v, 0x80, 0x9F)),
        _mm256_and_si256(
            e2, _mm256_or_si256(
                    _mm256_and_si256(_mm256_cmpeq_epi8(prev1, Bytes(0x80)), Within(v, 0xA8, 0xAE)),
                    _mm256_and_si256(_mm256_cmpeq_epi8(prev1, Bytes(0x81)), Within(v, 0xA6, 0xA9)))));
    wrong = _mm256_or_si256(wrong, hidden);
  }
  return _mm256_testz_si256(wrong, wrong) != 0;
}

// How many bytes at the end of `v` belong to a character it cuts: 0-3.
TIDY_AVX2_TARGET inline std::size_t OpenLength(__m256i v) {
  if ((Bits(Within(v, 0xC0, 0xFF)) >> 31) != 0) return 1;
  if ((Bits(Within(v, 0xE0, 0xFF)) >> 30 & 1) != 0) return 2;
  if ((Bits(Within(v, 0xF0, 0xFF)) >> 29 & 1) != 0) return 3;
  return 0;
}

// A bit mask of 32 bytes as a vector mask.
TIDY_AVX2_TARGET inline __m256i Spread(std::uint32_t bits) {
  const __m256i word = _mm256_set1_epi32(static_cast<int>(bits));
  const __m256i spread = _mm256_shuffle_epi8(
      word, _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
                             3, 3, 3, 3, 3, 3, 3, 3));
  const __m256i bit = _mm256_set1_epi64x(static_cast<long long>(0x8040201008040201ull));
  return _mm256_cmpeq_epi8(_mm256_and_si256(spread, bit), bit);
}

TIDY_AVX2_TARGET inline std::uint32_t In(__m256i v, unsigned char low, unsigned char high) {
  return Bits(Within(v, low, high));
}

TIDY_AVX2_TARGET inline std::uint32_t Is(__m256i v, unsigned char value) {
  return Bits(_mm256_cmpeq_epi8(v, Bytes(value)));
}

// Each position of the 32 bytes at `p` looked at with the three bytes after
// it. Every lead byte starts a character or an ill-formed sequence, so a byte
// stays exactly when a well-formed character that stays covers it.
struct Judged {
  std::uint32_t kept;     // bytes of characters that stay
  std::uint32_t cut;      // the lead of one the 32 bytes cut
};

TIDY_AVX2_TARGET Judged JudgeEach(const unsigned char* p) {
  const auto load = [p](std::size_t at) TIDY_AVX2_TARGET {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + at));
  };
  const __m256i v0 = load(0);
  const __m256i v1 = load(1);
  const __m256i v2 = load(2);
  const __m256i v3 = load(3);
  const std::uint32_t cont1 = In(v1, 0x80, 0xBF);
  const std::uint32_t cont2 = In(v2, 0x80, 0xBF);
  const std::uint32_t cont3 = In(v3, 0x80, 0xBF);
  const std::uint32_t c2 = Is(v0, 0xC2);
  // C2 80-9F are C1 controls: replaced like ill-formed bytes.
  const std::uint32_t two = In(v0, 0xC2, 0xDF) & cont1 & ~(c2 & In(v1, 0x80, 0x9F));
  const std::uint32_t e0 = Is(v0, 0xE0);
  const std::uint32_t ed = Is(v0, 0xED);
  const std::uint32_t second3 =
      (e0 & In(v1, 0xA0, 0xBF)) | (ed & In(v1, 0x80, 0x9F)) | (~e0 & ~ed & cont1);
  const std::uint32_t hidden3 = Is(v0, 0xE2) & ((Is(v1, 0x80) & In(v2, 0xA8, 0xAE)) |
                                                (Is(v1, 0x81) & In(v2, 0xA6, 0xA9)));
  const std::uint32_t three = In(v0, 0xE0, 0xEF) & second3 & cont2 & ~hidden3;
  const std::uint32_t f0 = Is(v0, 0xF0);
  const std::uint32_t f4 = Is(v0, 0xF4);
  const std::uint32_t second4 =
      (f0 & In(v1, 0x90, 0xBF)) | (f4 & In(v1, 0x80, 0x8F)) | (~f0 & ~f4 & cont1);
  const std::uint32_t four = In(v0, 0xF0, 0xF4) & second4 & cont2 & cont3;
  Judged judged{};
  judged.kept = two | (two << 1) | three | (three << 1) | (three << 2) | four | (four << 1) |
                (four << 2) | (four << 3);
  judged.cut = (two & 0x80000000u) | (three & 0xC0000000u) | (four & 0xE0000000u);
  return judged;
}

// The control sequences ESC [ parameters final that start at the ESCs
// `escs` of the 32 bytes `v`, with `w` the 32 after them: each start carries
// through its run of parameter bytes to the byte after, which must be a
// final. Sets the bytes they cover, as bits of `v` and `w`, and the ESCs that
// start something else; false where one has another form or runs past `w`.
TIDY_AVX2_TARGET inline bool ControlSequences(__m256i v, __m256i w, std::uint32_t escs,
                                              std::uint64_t& covered, std::uint32_t& others) {
  const auto both = [](std::uint32_t low, std::uint32_t high) {
    return low | std::uint64_t{high} << 32;
  };
  const auto parameter = [](__m256i x) TIDY_AVX2_TARGET {
    return Bits(_mm256_cmpeq_epi8(_mm256_and_si256(x, Bytes(0xF0)), Bytes(0x30)));
  };
  // 0x40-0x7E: above 0x3F as signed bytes, and not DEL.
  const auto final_byte = [](__m256i x) TIDY_AVX2_TARGET {
    return Bits(_mm256_andnot_si256(_mm256_cmpeq_epi8(x, Bytes(0x7F)), _mm256_cmpgt_epi8(x, Bytes(0x3F))));
  };
  const std::uint64_t starts = escs & both(Is(v, '['), Is(w, '[')) >> 1;
  const std::uint64_t parameters = both(parameter(v), parameter(w));
  std::uint64_t sum = 0;
  const bool over = __builtin_add_overflow(parameters, starts << 2, &sum);
  const std::uint64_t ends = sum & ~parameters;
  if (over || (ends >> 63) != 0 || __builtin_popcountll(ends) != __builtin_popcountll(starts) ||
      (ends & ~both(final_byte(v), final_byte(w))) != 0) {
    return false;
  }
  covered = (ends << 1) - starts;
  others = escs & ~static_cast<std::uint32_t>(starts);
  return true;
}

}  // namespace

struct WideText {
  // WholeSequence, with the common control sequence, ESC [ parameters final,
  // taken in one step.
  TIDY_AVX2_TARGET static std::size_t ControlSequence(const TextMachine& machine,
                                                      unsigned char* p, std::size_t count) {
    if (count >= 16 && p[1] == '[') {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto in = [w](unsigned char low, unsigned char high) TIDY_AVX2_TARGET {
        const __m128i from_low = _mm_sub_epi8(w, _mm_set1_epi8(static_cast<char>(low)));
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(
            _mm_min_epu8(from_low, _mm_set1_epi8(static_cast<char>(high - low))), from_low)));
      };
      const std::uint32_t end = static_cast<std::uint32_t>(__builtin_ctz(~in(0x30, 0x3F) & ~3u));
      if (end < 16 && (in(0x40, 0x7E) >> end & 1) != 0) {
        // Every byte of it is one the plan keeps, or ESC. Written a byte at
        // a time: a vector store past its end would hold up the next load.
        const unsigned char part = machine.part_['['];
        p[0] = machine.part_[kEsc];
        for (std::uint32_t at = 1; at <= end; ++at) p[at] = part;
        return end + 1;
      }
    }
    return machine.WholeSequence(p, count);
  }

  // Quiet with AVX-512 and VBMI: one vector of 64 a step, for plans whose
  // controls that stay are below 16. The bytes before each position come
  // from memory while those there are still as read (no store since: the
  // usual case in text), else from the vector before.
  TIDY_AVX512_TARGET __attribute__((noinline)) static std::size_t Quiet512(
      const TextMachine& machine, unsigned char* bytes, std::size_t at, std::size_t count,
      __m256i& prev_half, bool& open_io) {
    // In a register: the stores through `bytes` could alias the caller's.
    bool open = open_io;
    // Whether the 64 bytes before `at` are still as read.
    bool fresh = false;
    const bool utf8 = machine.rules_.utf8;
    const bool escapes = machine.rules_.escapes;
    // 0x80 at the bytes below 128 that change, by the seven bits a two-table
    // permute looks at: controls but those that stay, and DEL.
    const __m512i change_low =
        _mm512_maskz_set1_epi8(~machine.kept_controls_bits_, static_cast<char>(0x80));
    const __m512i change_high = _mm512_maskz_set1_epi8(std::uint64_t{1} << 63, static_cast<char>(0x80));
    const __m512i first_high = Repeated512(kFirstHigh);
    const __m512i first_low = Repeated512(kFirstLow);
    const __m512i second_high = Repeated512(kSecondHigh);
    const __m512i fill = Set512(static_cast<unsigned char>(machine.uniform_byte_));
    // The 32 bytes before `at` as the upper half of a vector.
    __m512i prev = _mm512_maskz_broadcast_i64x4(0xF0, prev_half);
    while (at + 64 <= count) {
      unsigned char* const p = bytes + at;
      const __m512i v = _mm512_loadu_si512(p);
      // Outside 32-126 and not staying, those above 127 included.
      const std::uint64_t change = _mm512_movepi8_mask(
          _mm512_or_si512(_mm512_permutex2var_epi8(change_low, v, change_high), v));
      if (change == 0 && !open) {
        fresh = true;
        at += 64;
        continue;
      }
      const std::uint64_t high = _mm512_movepi8_mask(v);
      if (high == 0 && !open) {
        if (escapes && _mm512_cmpeq_epi8_mask(v, Set512(kEsc)) != 0) break;
        _mm512_storeu_si512(p, _mm512_mask_blend_epi8(change, v, fill));
        prev = v;
        fresh = false;
        at += 64;
        continue;
      }
      if (!utf8) break;
      // The three lookups of AllStay, at 64 bytes; a permute of a table of
      // 16 four times over needs no mask of the index's upper bits.
      __m512i prev1, prev2, prev3;
      if (fresh) {
        prev1 = _mm512_loadu_si512(p - 1);
        prev2 = _mm512_loadu_si512(p - 2);
        prev3 = _mm512_loadu_si512(p - 3);
      } else {
        const __m512i joint = _mm512_maskz_alignr_epi64(0xFF, v, prev, 6);
        prev1 = _mm512_alignr_epi8(v, joint, 15);
        prev2 = _mm512_alignr_epi8(v, joint, 14);
        prev3 = _mm512_alignr_epi8(v, joint, 13);
      }
      const __m512i flags = _mm512_ternarylogic_epi32(
          _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, _mm512_srli_epi16(prev1, 4), first_high),
          _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, prev1, first_low),
          _mm512_maskz_permutexvar_epi8(~std::uint64_t{0}, _mm512_srli_epi16(v, 4), second_high), 0x80);
      const __m512i wanted = _mm512_ternarylogic_epi32(
          _mm512_subs_epu8(prev2, Set512(0xE0 - 0x80)), _mm512_subs_epu8(prev3, Set512(0xF0 - 0x80)),
          Set512(0x80), 0xA8);
      if (_mm512_cmpneq_epi8_mask(wanted, flags) != 0) break;
      // The hidden characters, C2 80-9F, E2 80 A8-AE and E2 81 A6-A9, seen
      // at their last byte; only looked for where a C2 or E2 is.
      const std::uint64_t c2 = _mm512_cmpeq_epi8_mask(prev1, Set512(0xC2));
      const std::uint64_t e2 = _mm512_cmpeq_epi8_mask(prev2, Set512(0xE2));
      if ((c2 | e2) != 0) {
        const auto in = [](__m512i x, unsigned char low, unsigned char high_byte) TIDY_AVX512_TARGET {
          return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, Set512(low)),
                                        Set512(static_cast<unsigned char>(high_byte - low)));
        };
        const std::uint64_t hidden =
            (c2 & in(v, 0x80, 0x9F)) |
            (e2 & ((_mm512_cmpeq_epi8_mask(prev1, Set512(0x80)) & in(v, 0xA8, 0xAE)) |
                   (_mm512_cmpeq_epi8_mask(prev1, Set512(0x81)) & in(v, 0xA6, 0xA9))));
        if (hidden != 0) break;
      }
      const std::uint64_t controls = change & ~high;
      if (controls != 0 && escapes && _mm512_cmpeq_epi8_mask(v, Set512(kEsc)) != 0) break;
      // Read before the store: a fill byte above 127 is no lead.
      open = p[63] >= 0xC0 || p[62] >= 0xE0 || p[61] >= 0xF0;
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

  // ASCII text dense with control sequences ESC [ parameters final, with
  // AVX-512: the sequences that start in a vector of 64, found with the 64
  // after it by the same carry as in ControlSequences at 128 bits, and the
  // text around them in one store. `carried`: the bytes at `at` that end a
  // sequence begun before; when anything else comes they are replaced and
  // passed, and the step stops at a character boundary.
  TIDY_AVX512_TARGET __attribute__((noinline)) static std::size_t Sequences512(
      const TextMachine& machine, unsigned char* bytes, std::size_t at, std::size_t count,
      std::uint32_t& carried) {
    // What each byte below 128 is, by one two-table permute of its seven low
    // bits: a bit for each class the step looks at.
    enum : char { kChanges = -128, kIsEsc = 1, kBracket = 2, kParameter = 4, kFinal = 8 };
    const __m512i class_low = _mm512_mask_set1_epi8(
        _mm512_mask_set1_epi8(_mm512_maskz_set1_epi8(~machine.kept_controls_bits_, kChanges),
                              std::uint64_t{1} << kEsc, kChanges | kIsEsc),
        std::uint64_t{0xFFFF} << 0x30, kParameter);
    const __m512i class_high = _mm512_mask_set1_epi8(
        _mm512_mask_set1_epi8(_mm512_maskz_set1_epi8(~std::uint64_t{0} >> 1, kFinal),
                              std::uint64_t{1} << ('[' - 0x40), kFinal | kBracket),
        std::uint64_t{1} << 63, kChanges);
    const __m512i fill = Set512(static_cast<unsigned char>(machine.uniform_byte_));
    struct Classes {
      std::uint64_t high, changes, escs, brackets, parameters, finals;
    };
    // Bytes above 127 are in no class (the permute would take 0xC2 for 'B').
    const auto classify = [&](__m512i x) TIDY_AVX512_TARGET {
      const __m512i c = _mm512_permutex2var_epi8(class_low, x, class_high);
      const std::uint64_t ascii = ~std::uint64_t{_mm512_movepi8_mask(x)};
      return Classes{~ascii,
                     _mm512_movepi8_mask(c),
                     _mm512_mask_test_epi8_mask(ascii, c, Set512(kIsEsc)),
                     _mm512_mask_test_epi8_mask(ascii, c, Set512(kBracket)),
                     _mm512_mask_test_epi8_mask(ascii, c, Set512(kParameter)),
                     _mm512_mask_test_epi8_mask(ascii, c, Set512(kFinal))};
    };
    std::uint64_t carry = carried;
    if (at + 128 <= count) {
      // Each step classifies the 64 bytes after its vector, which are the
      // next step's.
      Classes v = classify(_mm512_loadu_si512(bytes + at));
      while (at + 128 <= count) {
        unsigned char* const p = bytes + at;
        const Classes w = classify(_mm512_loadu_si512(p + 64));
        if (v.high != 0) break;
        const std::uint64_t starts = v.escs & (v.brackets >> 1 | w.brackets << 63);
        if (v.escs != starts) break;
        // One added at the third byte of each sequence carries through its
        // parameters to the byte after them, which must be a final; no
        // two carries meet, as parameters hold no ESC.
        std::uint64_t sum_low = 0;
        std::uint64_t sum_high = 0;
        const bool through = __builtin_add_overflow(v.parameters, starts << 2, &sum_low);
        if (__builtin_add_overflow(w.parameters, (starts >> 62) + through, &sum_high)) break;
        const std::uint64_t ends_low = sum_low & ~v.parameters;
        const std::uint64_t ends_high = sum_high & ~w.parameters;
        if (((ends_low & ~v.finals) | (ends_high & ~w.finals)) != 0) break;
        // From each start to its end: (ends << 1) - starts at 128 bits.
        const std::uint64_t covered = ((ends_low << 1) - starts) | carry;
        carry = (ends_high << 1 | ends_low >> 63) - ((ends_low << 1) < starts);
        const __m512i text = _mm512_loadu_si512(p);
        _mm512_storeu_si512(p, _mm512_mask_blend_epi8(v.changes | covered, text, fill));
        v = w;
        at += 64;
      }
    }
    // The end of a sequence carried into what comes next: replaced and passed.
    for (std::uint64_t bits = carry; bits != 0; bits &= bits - 1) {
      bytes[at + static_cast<std::size_t>(__builtin_ctzll(bits))] = machine.part_['['];
    }
    if (carry != 0) at += 64 - static_cast<std::size_t>(__builtin_clzll(carry));
    carried = 0;
    return at;
  }

  // From `at`, two vectors a step for as long as nothing changes but
  // controls that become the one fill byte: ASCII without ESC and, with
  // "utf8", characters that stay; no store where nothing changes, the bulk
  // of a log. Returns where it stopped; `prev` and `open` as in Run.
  TIDY_AVX2_TARGET __attribute__((noinline)) static std::size_t Quiet(
      const TextMachine& machine, unsigned char* bytes, std::size_t at, std::size_t count,
      __m256i& prev, bool& open) {
    const bool utf8 = machine.rules_.utf8;
    const bool escapes = machine.rules_.escapes;
    const __m256i fill = Bytes(static_cast<unsigned char>(machine.uniform_byte_));
    const __m256i bias = Bytes(96);
    const __m256i limit = Bytes(static_cast<unsigned char>(-34));
    __m256i kept_controls[kMaxKept];
    for (std::size_t k = 0; k < kMaxKept; ++k) kept_controls[k] = Bytes(machine.kept_controls_[k]);
    const Utf8Tables tables;
    // Controls that stay below 16 (TAB, LF, CR) are found by one lookup of
    // the byte itself: 0-15 lifted to 0x70-0x7F, the rest to 0x80 and above,
    // which the lookup gives as 0.
    const bool low_kept = machine.kept_below_16_;
    unsigned char kept_low[16] = {};
    for (std::size_t k = 0; k < machine.plan_.kept_count; ++k) {
      if (machine.kept_controls_[k] < 16) kept_low[machine.kept_controls_[k]] = 0xFF;
    }
    const __m256i kept_table = Twice(kept_low);
    const __m256i lift = Bytes(0x70);
    // Bytes outside 32-126 that do not stay, those above 127 included.
    const auto change = [&](__m256i v) TIDY_AVX2_TARGET {
      __m256i kept;
      if (low_kept) {
        kept = _mm256_shuffle_epi8(kept_table, _mm256_adds_epu8(v, lift));
      } else {
        kept = _mm256_cmpeq_epi8(v, kept_controls[0]);
        for (std::size_t k = 1; k < kMaxKept; ++k) {
          kept = _mm256_or_si256(kept, _mm256_cmpeq_epi8(v, kept_controls[k]));
        }
      }
      return _mm256_andnot_si256(kept, _mm256_cmpgt_epi8(_mm256_add_epi8(v, bias), limit));
    };
    const auto escs = [&](__m256i a, __m256i b) TIDY_AVX2_TARGET {
      return escapes && Bits(_mm256_or_si256(_mm256_cmpeq_epi8(a, Bytes(kEsc)),
                                             _mm256_cmpeq_epi8(b, Bytes(kEsc)))) != 0;
    };
    while (at + 64 <= count) {
      unsigned char* const p = bytes + at;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i change_a = change(a);
      const __m256i change_b = change(b);
      const __m256i either = _mm256_or_si256(change_a, change_b);
      if (_mm256_testz_si256(either, either) && !open) {
        prev = b;
        at += 64;
        continue;
      }
      if (Bits(_mm256_or_si256(a, b)) == 0 && !open) {
        if (escs(a, b)) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(a, fill, change_a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blendv_epi8(b, fill, change_b));
        prev = b;
        at += 64;
        continue;
      }
      if (!utf8 || !AllStay(a, prev, tables) || !AllStay(b, a, tables)) break;
      // UTF-8 that stays: only its ASCII controls change (the blend and the
      // mask look at the top bit, which ~v keeps for ASCII).
      const __m256i controls_a = _mm256_andnot_si256(a, change_a);
      const __m256i controls_b = _mm256_andnot_si256(b, change_b);
      if (Bits(_mm256_or_si256(controls_a, controls_b)) != 0) {
        if (escs(a, b)) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(a, fill, controls_a));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), _mm256_blendv_epi8(b, fill, controls_b));
      }
      prev = b;
      const __m256i last_leads = _mm256_setr_epi8(
          -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
          -1, -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF),
          static_cast<char>(0xBF));
      open = !_mm256_testz_si256(_mm256_subs_epu8(b, last_leads), _mm256_subs_epu8(b, last_leads));
      at += 64;
    }
    return at;
  }

  // From a character boundary between sequences, in text where most
  // vectors hold bytes to replace above 127 (binary data, text in another
  // encoding): 64 bytes a step, each position judged with the three bytes
  // after it as 64-bit masks, ill-formed bytes, hidden characters and the
  // two-byte escape sequences (ESC and one final) replaced in one store
  // per vector, and a character the step cuts taken whole. Stops before
  // what only the machine or Run take (ESC opening a control sequence, a
  // string or intermediates; a C1 control that opens one) and after a step
  // with nothing to replace. For one-byte replacements that also fill
  // sequences; returns where it stopped.
  TIDY_AVX2_TARGET __attribute__((noinline)) static std::size_t Rough(
      const TextMachine& machine, unsigned char* bytes, std::size_t at, std::size_t count) {
    const bool escapes = machine.rules_.escapes;
    const __m256i fill = Bytes(static_cast<unsigned char>(machine.uniform_byte_));
    __m256i kept_controls[kMaxKept];
    for (std::size_t k = 0; k < kMaxKept; ++k) kept_controls[k] = Bytes(machine.kept_controls_[k]);
    // A test of each byte of the 64 at `p` and of the three after them:
    // the 64 as one mask, the three in the low bits of `beyond`.
    struct Mask {
      std::uint64_t bits;
      std::uint64_t beyond;
      // The test of the byte `k` places on, for each of the 64.
      std::uint64_t After(int k) const { return bits >> k | beyond << (64 - k); }
    };
    while (at + 96 <= count) {
      unsigned char* const p = bytes + at;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
      const auto both = [&](auto test) TIDY_AVX2_TARGET {
        return std::uint64_t{test(a)} | std::uint64_t{test(b)} << 32;
      };
      const auto ahead = [&](auto test) TIDY_AVX2_TARGET {
        return Mask{both(test), std::uint64_t{test(c) & 7u}};
      };
      const auto in = [](unsigned char low, unsigned char high) {
        return [low, high](__m256i x) TIDY_AVX2_TARGET { return In(x, low, high); };
      };
      const auto is = [](unsigned char value) {
        return [value](__m256i x) TIDY_AVX2_TARGET { return Is(x, value); };
      };
      const Mask cont = ahead(in(0x80, 0xBF));
      const std::uint64_t cont1 = cont.After(1);
      const std::uint64_t cont2 = cont.After(2);
      const std::uint64_t c2 = both(is(0xC2));
      const std::uint64_t two =
          both(in(0xC2, 0xDF)) & cont1 & ~(c2 & ahead(in(0x80, 0x9F)).After(1));
      const std::uint64_t e0 = both(is(0xE0));
      const std::uint64_t ed = both(is(0xED));
      const std::uint64_t second3 = (e0 & ahead(in(0xA0, 0xBF)).After(1)) |
                                    (ed & ahead(in(0x80, 0x9F)).After(1)) | (~e0 & ~ed & cont1);
      const std::uint64_t hidden3 =
          both(is(0xE2)) & ((ahead(is(0x80)).After(1) & ahead(in(0xA8, 0xAE)).After(2)) |
                            (ahead(is(0x81)).After(1) & ahead(in(0xA6, 0xA9)).After(2)));
      const std::uint64_t three = both(in(0xE0, 0xEF)) & second3 & cont2 & ~hidden3;
      const std::uint64_t f0 = both(is(0xF0));
      const std::uint64_t f4 = both(is(0xF4));
      const std::uint64_t second4 = (f0 & ahead(in(0x90, 0xBF)).After(1)) |
                                    (f4 & ahead(in(0x80, 0x8F)).After(1)) | (~f0 & ~f4 & cont1);
      const std::uint64_t four = both(in(0xF0, 0xF4)) & second4 & cont2 & cont.After(3);
      const std::uint64_t kept = two | two << 1 | three | three << 1 | three << 2 | four |
                                 four << 1 | four << 2 | four << 3;
      // Bytes of characters past the 64: kept as they are, the next step
      // starts after them.
      const std::uint64_t over = two >> 63 | three >> 62 | four >> 61;
      const std::size_t overhang = over == 0 ? 0 : 64 - static_cast<std::size_t>(__builtin_clzll(over));
      std::uint64_t stop = 0;
      std::uint64_t sequence = 0;
      if (escapes) {
        const std::uint64_t escs = both(is(kEsc));
        if (escs != 0) {
          // ESC and one final (0x30-0x7E but [ ] P X ^ _) is a sequence of
          // two; before anything else outside 0x20-0x7E ESC stands alone.
          const auto longer = [](__m256i x) TIDY_AVX2_TARGET {
            return In(x, 0x20, 0x2F) | Is(x, '[') | Is(x, ']') | Is(x, 'P') | Is(x, 'X') |
                   Is(x, '^') | Is(x, '_');
          };
          const Mask next = ahead(longer);
          const std::uint64_t finals = ahead(in(0x30, 0x7E)).After(1) & ~next.After(1);
          stop |= escs & (next.After(1) | std::uint64_t{1} << 63);
          const std::uint64_t pairs = escs & finals & ~(std::uint64_t{1} << 63);
          sequence = pairs | pairs << 1;
        }
      }
      const std::size_t length = stop == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(stop));
      if (length == 0) break;
      const std::uint64_t within = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
      const auto controls = [&](__m256i x) TIDY_AVX2_TARGET {
        __m256i stays = _mm256_cmpeq_epi8(x, kept_controls[0]);
        for (std::size_t k = 1; k < kMaxKept; ++k) {
          stays = _mm256_or_si256(stays, _mm256_cmpeq_epi8(x, kept_controls[k]));
        }
        // Outside 32-126, and not above 127 (those are judged as UTF-8).
        const __m256i outside = _mm256_cmpgt_epi8(_mm256_add_epi8(x, Bytes(96)),
                                                  Bytes(static_cast<unsigned char>(-34)));
        return Bits(_mm256_andnot_si256(stays, _mm256_andnot_si256(x, outside)));
      };
      const std::uint64_t high = both([](__m256i x) TIDY_AVX2_TARGET { return Bits(x); });
      const std::uint64_t replace = (both(controls) | (high & ~kept) | sequence) & within;
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                          _mm256_blendv_epi8(a, fill, Spread(static_cast<std::uint32_t>(replace))));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32),
                          _mm256_blendv_epi8(b, fill, Spread(static_cast<std::uint32_t>(replace >> 32))));
      if (length < 64) return at + length;
      at += 64 + overhang;
      if (replace == 0) break;
    }
    return at;
  }

  // Rough with AVX-512: the same judgement, each test of the 64 bytes one
  // compare into a mask, the bytes one to three places on loaded as they
  // stand instead of shifted.
  TIDY_AVX512_TARGET __attribute__((noinline)) static std::size_t Rough512(
      const TextMachine& machine, unsigned char* bytes, std::size_t at, std::size_t count) {
    const bool escapes = machine.rules_.escapes;
    const __m512i fill = _mm512_set1_epi8(static_cast<char>(machine.uniform_byte_));
    const __m512i kept_table = KeptBelow16(machine.kept_controls_, machine.plan_.kept_count);
    const auto in = [](__m512i x, unsigned char low, unsigned char high) TIDY_AVX512_TARGET {
      return _mm512_cmple_epu8_mask(_mm512_sub_epi8(x, _mm512_set1_epi8(static_cast<char>(low))),
                                    _mm512_set1_epi8(static_cast<char>(high - low)));
    };
    const auto is = [](__m512i x, unsigned char value) TIDY_AVX512_TARGET {
      return _mm512_cmpeq_epi8_mask(x, _mm512_set1_epi8(static_cast<char>(value)));
    };
    constexpr std::uint64_t kLast = std::uint64_t{1} << 63;
    while (at + 67 <= count) {
      unsigned char* const p = bytes + at;
      const __m512i x0 = _mm512_loadu_si512(p);
      const __m512i x1 = _mm512_loadu_si512(p + 1);
      const __m512i x2 = _mm512_loadu_si512(p + 2);
      const __m512i x3 = _mm512_loadu_si512(p + 3);
      const std::uint64_t cont1 = in(x1, 0x80, 0xBF);
      const std::uint64_t cont2 = in(x2, 0x80, 0xBF);
      const std::uint64_t c2 = is(x0, 0xC2);
      const std::uint64_t low1 = in(x1, 0x80, 0x9F);
      const std::uint64_t two = in(x0, 0xC2, 0xDF) & cont1 & ~(c2 & low1);
      const std::uint64_t e0 = is(x0, 0xE0);
      const std::uint64_t ed = is(x0, 0xED);
      const std::uint64_t second3 =
          (e0 & in(x1, 0xA0, 0xBF)) | (ed & low1) | (~e0 & ~ed & cont1);
      const std::uint64_t hidden3 =
          is(x0, 0xE2) & ((is(x1, 0x80) & in(x2, 0xA8, 0xAE)) | (is(x1, 0x81) & in(x2, 0xA6, 0xA9)));
      const std::uint64_t three = in(x0, 0xE0, 0xEF) & second3 & cont2 & ~hidden3;
      const std::uint64_t f0 = is(x0, 0xF0);
      const std::uint64_t f4 = is(x0, 0xF4);
      const std::uint64_t second4 =
          (f0 & in(x1, 0x90, 0xBF)) | (f4 & in(x1, 0x80, 0x8F)) | (~f0 & ~f4 & cont1);
      const std::uint64_t four = in(x0, 0xF0, 0xF4) & second4 & cont2 & in(x3, 0x80, 0xBF);
      const std::uint64_t kept = two | two << 1 | three | three << 1 | three << 2 | four |
                                 four << 1 | four << 2 | four << 3;
      const std::uint64_t over = two >> 63 | three >> 62 | four >> 61;
      // Where only the machine or Run go on (`hard`), and where a sequence
      // runs on past the step, which starts again at its ESC (`soft`).
      std::uint64_t hard = 0;
      std::uint64_t soft = 0;
      std::uint64_t sequence = 0;
      if (escapes) {
        const std::uint64_t escs = is(x0, kEsc);
        if (escs != 0) {
          const std::uint64_t opens = is(x1, '[');
          const std::uint64_t longer = in(x1, 0x20, 0x2F) | is(x1, ']') | is(x1, 'P') |
                                       is(x1, 'X') | is(x1, '^') | is(x1, '_');
          hard |= escs & longer & ~kLast;
          soft |= escs & kLast;
          const std::uint64_t pairs = escs & in(x1, 0x30, 0x7E) & ~opens & ~longer & ~kLast;
          sequence = pairs | pairs << 1;
          // ESC [ parameters final: each start, added two places on to the
          // mask of parameter bytes, carries through their run to the byte
          // after, which must be a final. One that runs past the 64 bytes,
          // has intermediates or is broken stops the step at its ESC.
          std::uint64_t starts = escs & opens & ~(kLast | kLast >> 1);
          soft |= escs & opens & (kLast | kLast >> 1);
          if (starts != 0) {
            const std::uint64_t parameters = in(x0, 0x30, 0x3F);
            const std::uint64_t finals = in(x0, 0x40, 0x7E);
            for (int attempt = 0; attempt < 2 && starts != 0; ++attempt) {
              std::uint64_t sum = 0;
              const bool carried_out = __builtin_add_overflow(parameters, starts << 2, &sum);
              const std::uint64_t ends = sum & ~parameters;
              if (!carried_out && __builtin_popcountll(ends) == __builtin_popcountll(starts) &&
                  (ends & ~finals) == 0) {
                sequence |= (ends - starts) | ends;
                break;
              }
              // Most often only the last runs on into the next step.
              const std::uint64_t last = std::uint64_t{1} << (63 - __builtin_clzll(starts));
              soft |= attempt == 0 ? last : starts;
              starts &= ~last;
            }
          }
        }
      }
      const std::uint64_t stop = hard | soft;
      const std::size_t length = stop == 0 ? 64 : static_cast<std::size_t>(__builtin_ctzll(stop));
      if (length == 0) break;
      const std::uint64_t within = length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1;
      const __m512i kept_control = _mm512_shuffle_epi8(kept_table, _mm512_adds_epu8(x0, _mm512_set1_epi8(0x70)));
      const std::uint64_t controls =
          (_mm512_cmplt_epu8_mask(x0, _mm512_set1_epi8(32)) | is(x0, 0x7F)) &
          _mm512_testn_epi8_mask(kept_control, kept_control);
      const std::uint64_t high = _mm512_movepi8_mask(x0);
      const std::uint64_t replace = (controls | (high & ~kept) | sequence) & within;
      _mm512_storeu_si512(p, _mm512_mask_blend_epi8(replace, x0, fill));
      // Branches, not arithmetic, on what is rare: the next step's loads
      // need not wait for this one's judgement.
      if (length < 64) {
        at += length;
        if ((hard >> length & 1) != 0) break;
        continue;
      }
      at += 64;
      if (__builtin_expect(over != 0, 0)) at += 64 - static_cast<std::size_t>(__builtin_clzll(over));
      if (replace == 0) break;
    }
    return at;
  }

  // From a character boundary between sequences, 32 bytes at a time: vectors
  // of ASCII without ESC take one store; UTF-8 that stays is checked by three
  // lookups, a vector with anything else byte by byte in parallel; the bytes
  // to replace become the one replacement byte in one store, or go through
  // the table; an ESC starts a whole sequence. Returns how many bytes it
  // cleaned, up to what only the machine takes or the last 32 to 35.
  TIDY_AVX2_TARGET static std::size_t Run(const TextMachine& machine, unsigned char* bytes,
                                          std::size_t count) {
    const bool utf8 = machine.rules_.utf8;
    const bool escapes = machine.rules_.escapes;
    const unsigned char* const table = machine.plan_.table.data();
    const int uniform = machine.uniform_byte_;
    const __m256i fill = Bytes(static_cast<unsigned char>(uniform));
    const __m256i bias = Bytes(96);
    const __m256i limit = Bytes(static_cast<unsigned char>(-34));
    __m256i kept_controls[kMaxKept];
    for (std::size_t k = 0; k < kMaxKept; ++k) kept_controls[k] = Bytes(machine.kept_controls_[k]);
    // The controls of `v` that stay, as a vector mask.
    const auto staying = [&](__m256i v) TIDY_AVX2_TARGET {
      __m256i kept = _mm256_cmpeq_epi8(v, kept_controls[0]);
      for (std::size_t k = 1; k < kMaxKept; ++k) {
        kept = _mm256_or_si256(kept, _mm256_cmpeq_epi8(v, kept_controls[k]));
      }
      return kept;
    };
    const Utf8Tables tables;
    // Above the largest byte each of the last three positions may hold
    // without starting a character that runs past the vector.
    const __m256i last_leads = _mm256_setr_epi8(
        -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        -1, -1, -1, -1, -1, -1, static_cast<char>(0xEF), static_cast<char>(0xDF), static_cast<char>(0xBF));

    // The bytes `replace` of the 32 at `p` (`v`) become their replacement.
    const auto put = [&](unsigned char* p, __m256i v, __m256i outside, std::uint32_t replace)
                         TIDY_AVX2_TARGET {
      if (uniform >= 0) {
        const __m256i stays = staying(v);
        const __m256i mask = _mm256_andnot_si256(stays, _mm256_and_si256(outside, Spread(replace)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(v, fill, mask));
        return;
      }
      for (; replace != 0; replace &= replace - 1) {
        const auto i = static_cast<std::size_t>(__builtin_ctz(replace));
        p[i] = table[p[i]];
      }
    };

    std::size_t at = 0;
    // The 32 bytes before `at` while a character may run from them into the
    // next, else zero; `open` when one does.
    __m256i prev = _mm256_setzero_si256();
    bool open = false;
    // The bytes at the start of the vector that end a control sequence
    // begun in the one before.
    std::uint32_t carried = 0;
    const __m256i sequence_fill = Bytes(machine.part_['[']);
    // Before leaving: the end of a sequence carried into the next vector.
    const auto settle = [&]() {
      for (std::uint32_t bits = carried; bits != 0; bits &= bits - 1) {
        bytes[at + static_cast<std::size_t>(__builtin_ctz(bits))] = machine.part_['['];
      }
      if (carried != 0) at += 32 - static_cast<std::size_t>(__builtin_clz(carried));
      carried = 0;
      return at;
    };
    // After control sequences: text where more are likely.
    bool in_sequences = false;
    // After bytes to replace above 127: more are likely, and the check that
    // all stay is skipped until a vector's bytes do.
    bool rough = false;
    // Stretches with nothing to change but controls that become the fill
    // byte go to Quiet; ESC goes to the machine (unless the plan keeps it
    // and escapes are not looked for).
    const bool quiet = uniform >= 0 && !(escapes && table[kEsc] == kEsc);
    const bool low_kept = machine.kept_below_16_;
    // Rough takes runs of bytes to replace above 127 where sequences, if
    // looked for, get the same fill.
    const bool roughly = utf8 && quiet && (!escapes || machine.same_fill_);
    // Where Rough would stop before its first byte: most often where its
    // last step stopped (a string, an ESC with intermediates, a C1 control
    // that opens a sequence), which the machine must take first. Three in
    // four calls on random bytes were such, each paying for its set-up.
    const auto stops_at_once = [&](std::size_t from) { return bytes[from] == kEsc; };
    // Calm vectors in a row before Quiet is tried again: random bytes and
    // dense sequences must not pay for an attempt at each.
    int calm = 0;
    const auto calmer = [&]() TIDY_AVX2_TARGET {
      if (quiet && ++calm >= 2) {
        at = machine.wider_ && low_kept ? Quiet512(machine, bytes, at, count, prev, open)
                            : Quiet(machine, bytes, at, count, prev, open);
        calm = 0;
      }
    };
    while (at + 32 <= count) {
      if (at + 32 > count) break;
      if (in_sequences) {
        // Every vector gets the same work, sequences or not, so that there
        // is nothing to branch on where they fall; anything else leaves.
        in_sequences = false;
        if (machine.wider_ && low_kept && !open) {
          const std::size_t from = at;
          at = Sequences512(machine, bytes, at, count, carried);
          if (at != from) prev = _mm256_setzero_si256();
        }
        while (at + 64 <= count) {
          unsigned char* const p = bytes + at;
          const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
          if ((Bits(v) != 0 || open) && !(utf8 && AllStay(v, prev, tables))) break;
          const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
          std::uint64_t covered = 0;
          std::uint32_t others = 0;
          if (!ControlSequences(v, w, Is(v, kEsc), covered, others) || others != 0) break;
          covered |= carried;
          const __m256i stays = staying(v);
          // The controls, ASCII outside 32-126 but those that stay.
          const std::uint32_t controls = Bits(_mm256_andnot_si256(
              stays, _mm256_andnot_si256(v, _mm256_cmpgt_epi8(_mm256_add_epi8(v, bias), limit))));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                              _mm256_blendv_epi8(v, fill, Spread(controls | static_cast<std::uint32_t>(covered))));
          carried = static_cast<std::uint32_t>(covered >> 32);
          prev = v;
          open = !_mm256_testz_si256(_mm256_subs_epu8(v, last_leads), _mm256_subs_epu8(v, last_leads));
          at += 32;
        }
        if (at + 32 > count) break;
      }
      unsigned char* p = bytes + at;
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i outside = _mm256_cmpgt_epi8(_mm256_add_epi8(v, bias), limit);
      std::uint32_t high = Bits(v);
      std::uint32_t sequence = escapes ? Is(v, kEsc) : 0;
      if (((high | sequence | carried) == 0) & !open) {
        // ASCII without ESC: no branch on what it holds.
        if (uniform >= 0) {
          put(p, v, outside, ~0u);
        } else {
          put(p, v, outside, Bits(outside));
        }
        prev = v;
        at += 32;
        calmer();
        continue;
      }
      // UTF-8 text that stays, without ESC: only its controls change.
      bool failed = rough;
      if (utf8 && (sequence | carried) == 0 && uniform >= 0 && !rough) {
        if (AllStay(v, prev, tables)) {
          const __m256i stays = staying(v);
          // The blend looks at the top bit only: ~v keeps it for ASCII.
          const __m256i controls = _mm256_andnot_si256(stays, _mm256_andnot_si256(v, outside));
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_blendv_epi8(v, fill, controls));
          prev = v;
          open = !_mm256_testz_si256(_mm256_subs_epu8(v, last_leads), _mm256_subs_epu8(v, last_leads));
          at += 32;
          calmer();
          continue;
        }
        failed = true;
      }
      calm = 0;
      if (machine.wider_ && low_kept && roughly && carried == 0 && (high != 0 || open)) {
        // From the start of a character the vector before left open; what
        // Rough512 takes is done, and it stops at a character boundary.
        // (ASCII with sequences goes faster the way below.)
        const std::size_t from = open ? at - OpenLength(prev) : at;
        const std::size_t to = stops_at_once(from) ? from : Rough512(machine, bytes, from, count);
        if (to != from) {
          at = to;
          prev = _mm256_setzero_si256();
          open = false;
          continue;
        }
      }
      std::uint32_t kept = 0;
      std::uint32_t cut = 0;
      bool opens = false;
      bool judged_each = false;
      if (high == 0 && !open) {
        // ASCII with an ESC: nothing to check.
      } else if (!utf8) {
        // Bytes above 127 are each what the plan makes of them.
      } else if (!failed && AllStay(v, prev, tables)) {
        kept = ~0u;
        opens = !_mm256_testz_si256(_mm256_subs_epu8(v, last_leads), _mm256_subs_epu8(v, last_leads));
      } else {
        // Each byte judged from the start of the character the vector
        // before left open, with the three bytes after each position.
        if (open) {
          at -= OpenLength(prev);
          p = bytes + at;
          v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
          outside = _mm256_cmpgt_epi8(_mm256_add_epi8(v, bias), limit);
          high = Bits(v);
          sequence = escapes ? Is(v, kEsc) : 0;
        }
        prev = _mm256_setzero_si256();
        open = false;
        if (at + 35 > count) return settle();
        if (roughly && carried == 0 && !stops_at_once(at)) {
          const std::size_t to = machine.wider_ && low_kept ? Rough512(machine, bytes, at, count)
                                                : Rough(machine, bytes, at, count);
          if (to != at) {
            at = to;
            rough = true;
            continue;
          }
        }
        const Judged judged = JudgeEach(p);
        kept = judged.kept;
        cut = judged.cut;
        judged_each = true;
        rough = (high & ~kept) != 0;
      }
      // The control sequences ESC [ parameters final that start in this
      // vector, found together in it and the next: each start carries through
      // its run of parameter bytes to the byte after, which must be a final.
      std::uint64_t covered = carried;
      carried = 0;
      std::uint32_t alone = sequence;  // ESCs for one at a time
      if (sequence != 0 && machine.whole_fill_ && at + 64 <= count) {
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        std::uint64_t found = 0;
        if (ControlSequences(v, w, sequence, found, alone)) covered |= found;
        in_sequences = machine.same_fill_ && found != 0;
      }
      const std::uint32_t stop = alone | cut;
      const std::size_t length = stop != 0 ? static_cast<std::size_t>(__builtin_ctz(stop)) : 32;
      const std::uint32_t within = length == 32 ? ~0u : (1u << length) - 1;
      const auto in_sequence = static_cast<std::uint32_t>(covered) & within;
      const std::uint32_t replace =
          ((Bits(outside) & ~high) | (high & ~kept)) & within & ~in_sequence;
      if (in_sequence != 0 && machine.same_fill_) {
        // One store for the sequences and the text around them.
        std::uint32_t text = replace;
        if ((Bits(outside) & ~high & replace) != 0) {
          const __m256i stays = staying(v);
          text &= ~Bits(stays);
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                            _mm256_blendv_epi8(v, fill, Spread(text | in_sequence)));
      } else if (in_sequence != 0) {
        v = _mm256_blendv_epi8(v, sequence_fill, Spread(in_sequence));
        if (replace == 0 || uniform < 0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
      }
      if (replace != 0 && !(in_sequence != 0 && machine.same_fill_)) put(p, v, outside, replace);
      at += length;
      if (length == 32) {
        carried = static_cast<std::uint32_t>(covered >> 32);
        // After bytes judged each, the next vector starts on its own: a byte
        // of an ill-formed sequence there must not pass as a continuation.
        prev = judged_each ? _mm256_setzero_si256() : v;
        open = opens;
        continue;
      }
      prev = _mm256_setzero_si256();
      open = false;
      // A character cut by the vector's end starts the next round.
      if ((alone >> length & 1) == 0) continue;
      // A string, or a sequence cut by the end, is the machine's.
      const std::size_t whole = ControlSequence(machine, bytes + at, count - at);
      if (whole == 0) return at;
      at += whole;
    }
    // A character the last vector left open is judged with what follows.
    return open ? at - OpenLength(prev) : settle();
  }
};
#endif

std::size_t TextMachine::Clean(unsigned char* bytes, std::size_t count, bool final) {
  std::size_t done = 0;
  while (done < count) {
    if (mode_ == Mode::kText) {
#if TIDY_WIDE_TEXT
      if (wide_) {
        const std::size_t wide = WideText::Run(*this, bytes + done, count - done);
        if (wide > 0) {
          done += wide;
          continue;
        }
      }
#endif
      if (rules_.escapes && bytes[done] == kEsc) {
        const std::size_t whole = WholeSequence(bytes + done, count - done);
        if (whole > 0) {
          done += whole;
          continue;
        }
      }
      const std::size_t plain = PlainStretch(bytes + done, count - done);
      if (plain > 0) {
        ApplyPlan(plan_, bytes + done, plain);
        done += plain;
        continue;
      }
      if (rules_.utf8 && bytes[done] != kEsc) {
        std::size_t text = CleanUtf8Vectors(bytes + done, count - done);
        if (text == 0) text = CleanUtf8Text(bytes + done, count - done, final);
        if (text > 0) {
          done += text;
          continue;
        }
      }
    } else if (bytes[done] < 0x80) {
      // The parameters of a control sequence and the body of a string stay
      // in their mode: no need to ask the machine byte by byte.
      const std::size_t start = done;
      while (done < count && InBody(bytes[done])) {
        const unsigned char alone = plan_.table[bytes[done]];
        bytes[done] = alone == bytes[done] ? escape_byte_ : alone;
        ++done;
      }
      if (done > start) continue;
      Take(bytes + done, {1, bytes[done]});
      ++done;
      continue;
    }
    const Unit unit = NextUnit(bytes + done, count - done, final);
    if (unit.length == 0) break;
    Take(bytes + done, unit);
    done += unit.length;
  }
  return done;
}

}  // namespace tidy
