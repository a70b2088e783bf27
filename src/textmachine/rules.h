// The rules of "utf8" and "esc" as data, in one place: which characters
// "utf8" replaces, which byte sequences are well-formed UTF-8, and the
// grammar of escape sequences as a table of byte classes and states, in the
// manner of the parser tables of terminal emulators. The plain machine
// (machine.cpp) reads them and is the definition; every vector level takes
// its constants from what this header derives from them at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tidy::text {

// ---- Characters "utf8" replaces --------------------------------------------

struct CodeRange {
  std::int32_t low;
  std::int32_t high;
};

// What a terminal would act on, or show in a way the reader does not see:
// the C1 controls, the bidirectional embeddings, overrides and isolates, and
// the line and paragraph separators. Sorted, none below U+0080.
inline constexpr CodeRange kHiddenRanges[] = {
    {0x0080, 0x009F}, {0x2028, 0x2029}, {0x202A, 0x202E}, {0x2066, 0x2069}};

constexpr bool IsHidden(std::int32_t value) {
  for (const CodeRange& range : kHiddenRanges) {
    if (value >= range.low && value <= range.high) return true;
  }
  return false;
}

// ---- Well-formed UTF-8 -----------------------------------------------------

// A row of Unicode's table of well-formed byte sequences: the leads it
// covers, the length of its characters, the range of their second byte
// (which leaves out overlong forms, surrogates and values above U+10FFFF);
// the bytes after the second are 0x80-0xBF.
struct LeadRow {
  unsigned char lead_low;
  unsigned char lead_high;
  std::uint8_t length;
  unsigned char second_low;
  unsigned char second_high;
};

inline constexpr unsigned char kTrailLow = 0x80;
inline constexpr unsigned char kTrailHigh = 0xBF;

inline constexpr LeadRow kWellFormed[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F}};

// The row of each lead byte, as its index in kWellFormed, or -1.
inline constexpr std::array<std::int8_t, 256> kRowOfLead = [] {
  std::array<std::int8_t, 256> rows{};
  for (unsigned lead = 0; lead < 256; ++lead) {
    rows[lead] = -1;
    for (std::size_t r = 0; r < std::size(kWellFormed); ++r) {
      if (lead >= kWellFormed[r].lead_low && lead <= kWellFormed[r].lead_high) {
        rows[lead] = static_cast<std::int8_t>(r);
      }
    }
  }
  return rows;
}();

// The row of a lead byte, or none.
constexpr const LeadRow* RowOf(unsigned char lead) {
  return kRowOfLead[lead] < 0 ? nullptr : &kWellFormed[static_cast<std::size_t>(kRowOfLead[lead])];
}

// The same row as a value, length 0 for none: compile-time tables use it,
// since a sanitizer build cannot compare the row's address there.
constexpr LeadRow RowValueOf(unsigned char lead) {
  return kRowOfLead[lead] < 0 ? LeadRow{0, 0, 0, 0, 0}
                              : kWellFormed[static_cast<std::size_t>(kRowOfLead[lead])];
}

// The vector levels check whole vectors of UTF-8 by three lookups of 16
// flags each (the high and low half of the byte before, the high half of
// the byte itself) and a test for the continuations a lead two or three
// bytes before wants. The flags say how a pair of bytes goes wrong; the test
// `Utf8Lookup.AgreesWithTheTableOfWellFormedSequences` checks them against
// kWellFormed on every pair and every three bytes.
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
inline constexpr unsigned char kCarry = kTooShort | kTooLong | kTwoContinuations;
inline constexpr unsigned char kFirstHigh[16] = {
    kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong, kTooLong,
    kTwoContinuations, kTwoContinuations, kTwoContinuations, kTwoContinuations,
    kTooShort | kOverlong2, kTooShort, kTooShort | kOverlong3 | kSurrogate,
    kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
inline constexpr unsigned char kFirstLow[16] = {
    kCarry | kOverlong3 | kOverlong2 | kOverlong4, kCarry | kOverlong2, kCarry, kCarry,
    kCarry | kTooLarge, kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000 | kSurrogate, kCarry | kTooLarge | kTooLarge1000,
    kCarry | kTooLarge | kTooLarge1000};
inline constexpr unsigned char kSecondHigh[16] = {
    kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort, kTooShort,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge1000 | kOverlong4,
    kTooLong | kOverlong2 | kTwoContinuations | kOverlong3 | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooLong | kOverlong2 | kTwoContinuations | kSurrogate | kTooLarge,
    kTooShort, kTooShort, kTooShort, kTooShort};
// The least lead two and three bytes before that wants a continuation.
inline constexpr unsigned char kWantsThird = 0xE0;
inline constexpr unsigned char kWantsFourth = 0xF0;

// ---- The escape grammar ----------------------------------------------------

// Where the machine is: between sequences, or inside one.
enum class State : std::uint8_t {
  kGround,
  kEscape,              // after ESC
  kEscapeIntermediate,  // ESC and bytes 0x20-0x2F
  kCsi,                 // ESC [ and parameter bytes 0x30-0x3F
  kCsiIntermediate,     // then intermediate bytes 0x20-0x2F
  kString,              // ESC ] P X ^ _ until ST (ESC \) or BEL
};
inline constexpr std::size_t kStates = 6;

// What a character is to the grammar: ASCII bytes by their class, anything
// else (a byte above 127, a character of several bytes) is kHigh. A C1
// control is kHigh too: it opens nothing.
enum class ByteClass : std::uint8_t {
  kControl,        // C0 controls not named below
  kBel,            // 0x07: ends a string
  kLineFeed,       // 0x0A: a string takes no more than the rest of its line
  kCancel,         // CAN 0x18, SUB 0x1A: end any sequence unfinished
  kEsc,            // 0x1B
  kIntermediate,   // 0x20-0x2F
  kParameter,      // 0x30-0x3F
  kFinal,          // 0x40-0x7E but those below
  kCsiOpener,      // [
  kStringOpener,   // ] P X ^ _
  kDelete,         // 0x7F
  kHigh,
};
inline constexpr std::size_t kClasses = 12;

constexpr ByteClass ClassOfAscii(unsigned char byte) {
  if (byte >= 0x80) return ByteClass::kHigh;
  if (byte == 0x07) return ByteClass::kBel;
  if (byte == 0x0A) return ByteClass::kLineFeed;
  if (byte == 0x18 || byte == 0x1A) return ByteClass::kCancel;
  if (byte == 0x1B) return ByteClass::kEsc;
  if (byte < 0x20) return ByteClass::kControl;
  if (byte < 0x30) return ByteClass::kIntermediate;
  if (byte < 0x40) return ByteClass::kParameter;
  if (byte == '[') return ByteClass::kCsiOpener;
  if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
    return ByteClass::kStringOpener;
  }
  if (byte == 0x7F) return ByteClass::kDelete;
  return ByteClass::kFinal;
}

// The same, looked up.
inline constexpr std::array<ByteClass, 128> kAsciiClasses = [] {
  std::array<ByteClass, 128> classes{};
  for (unsigned value = 0; value < 128; ++value) classes[value] = ClassOfAscii(static_cast<unsigned char>(value));
  return classes;
}();

enum class Action : std::uint8_t {
  kAlone,  // judged on its own, between sequences
  kPart,   // a byte of the sequence
  kBreak,  // not allowed here: the sequence ends before it, and it is judged
           // again between sequences (an ESC starts a new one)
};

struct Transition {
  Action action;
  State next;
};

namespace grammar {
constexpr Transition Alone{Action::kAlone, State::kGround};
constexpr Transition Break{Action::kBreak, State::kGround};
constexpr Transition Part(State next) { return {Action::kPart, next}; }
constexpr Transition Ends{Action::kPart, State::kGround};
using S = State;
}  // namespace grammar

// kGrammar[state][class]. Columns: control, BEL, LF, CAN/SUB, ESC,
// intermediate, parameter, final, [, string opener, DEL, high.
inline constexpr Transition kGrammar[kStates][kClasses] = {
    // between sequences: only ESC opens one
    {grammar::Alone, grammar::Alone, grammar::Alone, grammar::Alone,
     grammar::Part(grammar::S::kEscape), grammar::Alone, grammar::Alone, grammar::Alone,
     grammar::Alone, grammar::Alone, grammar::Alone, grammar::Alone},
    // ESC: intermediates, a final 0x30-0x7E, or the opener of a CSI or string
    {grammar::Break, grammar::Break, grammar::Break, grammar::Break, grammar::Break,
     grammar::Part(grammar::S::kEscapeIntermediate), grammar::Ends, grammar::Ends,
     grammar::Part(grammar::S::kCsi), grammar::Part(grammar::S::kString), grammar::Break,
     grammar::Break},
    // ESC intermediates: more, or a final 0x30-0x7E
    {grammar::Break, grammar::Break, grammar::Break, grammar::Break, grammar::Break,
     grammar::Part(grammar::S::kEscapeIntermediate), grammar::Ends, grammar::Ends, grammar::Ends,
     grammar::Ends, grammar::Break, grammar::Break},
    // CSI parameters: more, intermediates, or a final 0x40-0x7E
    {grammar::Break, grammar::Break, grammar::Break, grammar::Break, grammar::Break,
     grammar::Part(grammar::S::kCsiIntermediate), grammar::Part(grammar::S::kCsi), grammar::Ends,
     grammar::Ends, grammar::Ends, grammar::Break, grammar::Break},
    // CSI intermediates: more, or a final 0x40-0x7E
    {grammar::Break, grammar::Break, grammar::Break, grammar::Break, grammar::Break,
     grammar::Part(grammar::S::kCsiIntermediate), grammar::Break, grammar::Ends, grammar::Ends,
     grammar::Ends, grammar::Break, grammar::Break},
    // a string: anything up to BEL, but a line end, CAN, SUB or ESC
    {grammar::Part(grammar::S::kString), grammar::Ends, grammar::Break, grammar::Break,
     grammar::Break, grammar::Part(grammar::S::kString), grammar::Part(grammar::S::kString),
     grammar::Part(grammar::S::kString), grammar::Part(grammar::S::kString),
     grammar::Part(grammar::S::kString), grammar::Part(grammar::S::kString),
     grammar::Part(grammar::S::kString)},
};

constexpr Transition Next(State state, ByteClass cls) {
  return kGrammar[static_cast<std::size_t>(state)][static_cast<std::size_t>(cls)];
}

// ---- What the vector levels derive ------------------------------------------

// A set of byte values.
struct ByteSet {
  std::array<bool, 256> has{};
  constexpr bool operator[](unsigned value) const { return has[value]; }
};

// The ASCII bytes that take `state` to the `action` and `next` given.
constexpr ByteSet BytesTaking(State state, Action action, State next) {
  ByteSet set;
  for (unsigned value = 0; value < 128; ++value) {
    const Transition t = Next(state, ClassOfAscii(static_cast<unsigned char>(value)));
    set.has[value] = t.action == action && (action != Action::kPart || t.next == next);
  }
  return set;
}

struct ByteRange {
  unsigned char low;
  unsigned char high;
};

// The one range a set is; a set that is not one stops the build.
consteval ByteRange RangeOf(const ByteSet& set) {
  int low = -1;
  int high = -1;
  for (int value = 0; value < 256; ++value) {
    if (!set[static_cast<unsigned>(value)]) continue;
    if (low < 0) low = value;
    if (high >= 0 && high != value - 1) throw "not one range of bytes";
    high = value;
  }
  if (low < 0) throw "no byte";
  return {static_cast<unsigned char>(low), static_cast<unsigned char>(high)};
}

// The one byte of a set.
consteval unsigned char OnlyByte(const ByteSet& set) {
  const ByteRange range = RangeOf(set);
  if (range.low != range.high) throw "more than one byte";
  return range.low;
}

// The byte that opens a sequence, and the forms the vector levels take
// whole: ESC [ parameters final, and ESC and one final.
inline constexpr unsigned char kOpener =
    OnlyByte(BytesTaking(State::kGround, Action::kPart, State::kEscape));
inline constexpr unsigned char kCsiOpener =
    OnlyByte(BytesTaking(State::kEscape, Action::kPart, State::kCsi));
inline constexpr ByteRange kCsiParameters =
    RangeOf(BytesTaking(State::kCsi, Action::kPart, State::kCsi));
inline constexpr ByteRange kCsiFinals =
    RangeOf(BytesTaking(State::kCsi, Action::kPart, State::kGround));
inline constexpr ByteSet kEscapeFinals =
    BytesTaking(State::kEscape, Action::kPart, State::kGround);
// What keep_sgr keeps of them: a Select Graphic Rendition, ESC [ and
// parameters of digits, ':' and ';' only, then 'm'. It ends between
// sequences as any control sequence does, so keeping it changes only which
// whole sequences are replaced.
inline constexpr ByteRange kSgrParameters{'0', ';'};
inline constexpr unsigned char kSgrFinal = 'm';
static_assert(kSgrParameters.low >= kCsiParameters.low && kSgrParameters.high <= kCsiParameters.high,
              "SGR parameters are CSI parameters");
static_assert(kSgrFinal >= kCsiFinals.low && kSgrFinal <= kCsiFinals.high, "'m' ends a CSI");
// Bytes after ESC that make a longer sequence than ESC [ parameters final
// or ESC and a final: for the machine.
constexpr ByteSet LongerAfterEscape() {
  ByteSet set;
  for (unsigned value = 0; value < 128; ++value) {
    const Transition t = Next(State::kEscape, ClassOfAscii(static_cast<unsigned char>(value)));
    set.has[value] = t.action == Action::kPart && t.next != State::kGround && value != kCsiOpener;
  }
  return set;
}
inline constexpr ByteSet kLongerAfterEscape = LongerAfterEscape();

// A hidden character as UTF-8, seen by the vector levels: `length` bytes,
// all but the last given, the last in last_low..last_high.
struct HiddenForm {
  std::uint8_t length = 0;
  unsigned char prefix[3] = {};
  unsigned char last_low = 0;
  unsigned char last_high = 0;
};

constexpr std::uint8_t Utf8Length(std::int32_t value) {
  return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : 4;
}

struct HiddenForms {
  std::array<HiddenForm, 16> forms{};
  std::size_t count = 0;
};

// Each range, cut where a character's bytes before the last change (every
// 64 code points): the forms, each one prefix and a range of last bytes.
consteval HiddenForms MakeHiddenForms() {
  HiddenForms result;
  for (const CodeRange& range : kHiddenRanges) {
    for (std::int32_t from = range.low; from <= range.high;) {
      const std::int32_t to = range.high < (from | 0x3F) ? range.high : (from | 0x3F);
      HiddenForm form;
      form.length = Utf8Length(from);
      if (form.length < 2) throw "a hidden character below U+0080";
      const std::int32_t above = from >> 6;
      if (form.length == 2) form.prefix[0] = static_cast<unsigned char>(0xC0 | above);
      if (form.length == 3) {
        form.prefix[0] = static_cast<unsigned char>(0xE0 | (above >> 6));
        form.prefix[1] = static_cast<unsigned char>(0x80 | (above & 0x3F));
      }
      if (form.length == 4) {
        form.prefix[0] = static_cast<unsigned char>(0xF0 | (above >> 12));
        form.prefix[1] = static_cast<unsigned char>(0x80 | ((above >> 6) & 0x3F));
        form.prefix[2] = static_cast<unsigned char>(0x80 | (above & 0x3F));
      }
      form.last_low = static_cast<unsigned char>(0x80 | (from & 0x3F));
      form.last_high = static_cast<unsigned char>(0x80 | (to & 0x3F));
      // Ranges that meet within one prefix make one form.
      HiddenForm* last = result.count > 0 ? &result.forms[result.count - 1] : nullptr;
      if (last != nullptr && last->length == form.length && last->prefix[0] == form.prefix[0] &&
          last->prefix[1] == form.prefix[1] && last->prefix[2] == form.prefix[2] &&
          last->last_high + 1 == form.last_low) {
        last->last_high = form.last_high;
      } else {
        if (result.count == result.forms.size()) throw "too many hidden forms";
        result.forms[result.count++] = form;
      }
      from = to + 1;
    }
  }
  return result;
}
inline constexpr HiddenForms kHiddenForms = MakeHiddenForms();

}  // namespace tidy::text
