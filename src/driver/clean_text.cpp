#include "driver/clean_text.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace tidy {

namespace {

constexpr std::int32_t kEsc = 0x1B;
constexpr std::int32_t kCsi = 0x9B;
constexpr std::int32_t kSt = 0x9C;

// DCS, SOS, OSC, PM, APC: the C1 controls that open a string.
bool OpensString(std::int32_t c1) {
  return c1 == 0x90 || c1 == 0x98 || c1 == 0x9D || c1 == 0x9E || c1 == 0x9F;
}

bool OpensSequence(std::int32_t c1) { return c1 == kCsi || OpensString(c1); }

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
    : plan_(plan), escape_byte_(escape_byte), rules_(rules) {}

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

std::int32_t TextMachine::C1Of(Unit unit) const {
  const std::size_t length = rules_.utf8 ? 2 : 1;
  return unit.length == length && InRange(unit.value, 0x80, 0x9F) ? unit.value : -1;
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
  if (rules_.escapes) {
    const std::int32_t c1 = C1Of(unit);
    if (unit.length == 1 && unit.value == kEsc) {
      mode_ = Mode::kEscape;
    } else if (c1 == kCsi) {
      mode_ = Mode::kCsi;
    } else if (OpensString(c1)) {
      mode_ = Mode::kString;
    }
    if (mode_ != Mode::kText) return Part(bytes, unit);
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
      // rest of its line), CAN, SUB, and the start of another sequence.
      const std::int32_t c1 = C1Of(unit);
      const bool value_ends = unit.length == 1 && (unit.value == 10 || unit.value == kEsc ||
                                                   unit.value == 0x18 || unit.value == 0x1A);
      part = !value_ends && !OpensSequence(c1);
      if ((unit.length == 1 && unit.value == 7) || c1 == kSt) next = Mode::kText;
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
    const bool special = byte == kEsc ? rules_.escapes
                                      : rules_.utf8 || (rules_.escapes && OpensSequence(byte));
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
    // A character that runs past the vector starts the next round; ESC and
    // the C1 controls that open a sequence are for the machine.
    std::uint32_t stop = (u2 & 0x8000u) | (u3 & 0xC000u) | (u4 & 0xE000u);
    bool stopped = false;
    if (rules_.escapes) {
      const int opens = Equal(v1, 0x90) | Equal(v1, 0x98) | Equal(v1, 0x9B) | Equal(v1, 0x9D) |
                        Equal(v1, 0x9E) | Equal(v1, 0x9F);
      const auto machine = static_cast<std::uint32_t>(Equal(v0, kEsc) | (Equal(v0, 0xC2) & opens));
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
    if (unit.length == 2 && rules_.escapes && OpensSequence(unit.value)) break;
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

std::size_t TextMachine::Clean(unsigned char* bytes, std::size_t count, bool final) {
  std::size_t done = 0;
  while (done < count) {
    if (mode_ == Mode::kText) {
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
