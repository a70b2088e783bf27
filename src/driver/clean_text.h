// Text cleaning for "utf8" and "esc": which bytes are characters or parts of
// an escape sequence, on top of the byte translation. A character or a
// sequence is judged as a whole, also when it is cut between two pieces of
// the input, and every byte still becomes exactly one byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"

namespace tidy {

struct TextRules {
  bool utf8 = false;     // well-formed UTF-8 characters are kept
  bool escapes = false;  // escape sequences are replaced as a whole
};

class TextMachine {
 public:
  // `plan` replaces single bytes, as without the rules; a byte of an escape
  // sequence that the plan keeps becomes `escape_byte` (what replaces ESC).
  TextMachine(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules);

  // Cleans `bytes` in place, one character or byte after the other, and
  // returns how many it cleaned. Unless `final`, a UTF-8 character that the
  // bytes leave open at their end is left as it is and not counted: it is to
  // be handed in again with the bytes that follow it (at most 3 bytes).
  std::size_t CleanScalar(unsigned char* bytes, std::size_t count, bool final);
  // The same bytes and state as CleanScalar, faster: text between sequences
  // and whole control sequences a vector at a time where the processor can,
  // else stretches with nothing special through the plan's kernel; the
  // machine only where a sequence it alone can judge or an open end is.
  std::size_t Clean(unsigned char* bytes, std::size_t count, bool final);

  // Whether the machine is between sequences.
  bool InText() const { return mode_ == Mode::kText; }

 private:
  enum class Mode : std::uint8_t {
    kText,
    kEscape,              // after ESC
    kEscapeIntermediate,  // ESC and bytes 0x20-0x2F
    kCsi,                 // ESC [ and parameter bytes 0x30-0x3F
    kCsiIntermediate,     // then intermediate bytes 0x20-0x2F
    kString,              // ESC ] P X ^ _ until ST (ESC \) or BEL
  };
  // One character: its length, and `value` its code point, or -1 for the
  // bytes of an ill-formed sequence, each replaced on its own.
  struct Unit {
    std::size_t length = 0;
    std::int32_t value = -1;
  };

  Unit NextUnit(const unsigned char* bytes, std::size_t count, bool final) const;
  void Take(unsigned char* bytes, Unit unit);
  void Start(unsigned char* bytes, Unit unit);
  void Alone(unsigned char* bytes, Unit unit) const;
  void Part(unsigned char* bytes, Unit unit) const;
  // Whether an ASCII byte keeps a control sequence or a string as it is.
  bool InBody(unsigned char byte) const;
  // How many bytes from `bytes` on need no more than the plan.
  std::size_t PlainStretch(const unsigned char* bytes, std::size_t count) const;
  // Between sequences with "utf8": cleans characters from `bytes` on as the
  // machine would, up to what only the machine can take (ESC, a character
  // left open) or a long ASCII stretch,
  // and returns how many bytes it cleaned.
  std::size_t CleanUtf8Text(unsigned char* bytes, std::size_t count, bool final) const;
  // The same, a vector at a time, for as long as whole vectors hold only
  // characters that stay and ASCII; 0 where the first one does not.
  std::size_t CleanUtf8Vectors(unsigned char* bytes, std::size_t count) const;
  // A whole escape or control sequence at `bytes` (an ESC), cleaned at once:
  // its length, or 0, with nothing changed, when it is a string, is broken
  // by a byte it may not hold or runs past `count`: the machine takes those.
  std::size_t WholeSequence(unsigned char* bytes, std::size_t count) const;
  // Between sequences, 32 bytes at a time with AVX2 (clean_text.cpp).
  friend struct WideText;

  TranslationPlan plan_;
  unsigned char escape_byte_;
  TextRules rules_;
  Mode mode_ = Mode::kText;
  // What a byte becomes inside a sequence: its own replacement, or ESC's
  // where the plan would keep it.
  TranslationTable part_{};
  bool whole_fill_ = false;  // ESC and all of 32-126 become the same byte there
  bool same_fill_ = false;   // and it is `uniform_byte_`
  // The vector path between sequences, for plans that keep 32-126 as they
  // are; the bytes that change all become `uniform_byte_` unless it is -1,
  // but for the `kept_controls_`.
  bool vector_text_ = false;
  bool wide_ = false;  // and this processor and the plan's level have AVX2
  bool wider_ = false;  // and AVX-512 (the level of the VBMI kernels)
  int uniform_byte_ = -1;
  std::array<unsigned char, kMaxKept> kept_controls_{};
  // Every control that stays is below 16: one lookup of the byte finds them.
  bool kept_below_16_ = true;
  // A bit for each control below 32 that stays.
  std::uint32_t kept_controls_bits_ = 0;
};

}  // namespace tidy
