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

std::int32_t TextMachine::C1Of(const unsigned char*, Unit unit) const {
  const std::size_t length = rules_.utf8 ? 2 : 1;
  return unit.length == length && InRange(unit.value, 0x80, 0x9F) ? unit.value : -1;
}

void TextMachine::Alone(unsigned char* bytes, Unit unit) const {
  if (unit.length > 1 && unit.value >= 0 && !HiddenCharacter(unit.value)) return;
  for (std::size_t at = 0; at < unit.length; ++at) bytes[at] = plan_.table[bytes[at]];
}

void TextMachine::Part(unsigned char* bytes, Unit unit) const {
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
    const std::int32_t c1 = C1Of(bytes, unit);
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
      const std::int32_t c1 = C1Of(bytes, unit);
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
    }
    const Unit unit = NextUnit(bytes + done, count - done, final);
    if (unit.length == 0) break;
    Take(bytes + done, unit);
    done += unit.length;
  }
  return done;
}

}  // namespace tidy
