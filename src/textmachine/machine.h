// Text cleaning for "utf8" and "esc": which bytes are characters or parts of
// an escape sequence, on top of the byte translation. A character or a
// sequence is judged as a whole, also when it is cut between two pieces of
// the input, and every byte still becomes exactly one byte. The rules are
// the data of rules.h; the levels (level.h) go faster through text between
// sequences.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "textmachine/level.h"
#include "textmachine/rules.h"

namespace tidy {

class TextMachine {
 public:
  // `plan` replaces single bytes, as without the rules; a byte of an escape
  // sequence that the plan keeps becomes `escape_byte` (what replaces ESC).
  // `isa` picks the level of the fast path (lowered to what the processor
  // runs).
  TextMachine(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules,
              TextIsa isa = BestTextIsa());

  // Cleans `bytes` in place, one character or byte after the other, and
  // returns how many it cleaned. Unless `final`, a UTF-8 character that the
  // bytes leave open at their end is left as it is and not counted: it is to
  // be handed in again with the bytes that follow it (at most 3 bytes).
  std::size_t CleanScalar(unsigned char* bytes, std::size_t count, bool final);
  // The same bytes and state as CleanScalar, faster: the level's way through
  // text between sequences, else stretches with nothing special through the
  // plan's kernel; the machine only where a sequence or an open end is.
  std::size_t Clean(unsigned char* bytes, std::size_t count, bool final);

  // Whether the machine is between sequences.
  bool InText() const { return state_ == text::State::kGround; }
  // The level of its fast path.
  TextIsa Level() const { return isa_; }

 private:
  // One character: its length, and `value` its code point, or -1 for the
  // bytes of an ill-formed sequence, each replaced on its own.
  struct Unit {
    std::size_t length = 0;
    std::int32_t value = -1;
  };

  Unit NextUnit(const unsigned char* bytes, std::size_t count, bool final) const;
  text::ByteClass ClassOf(Unit unit) const;
  void Take(unsigned char* bytes, Unit unit);
  // The next character or byte, taken: its length, 0 for one left open.
  std::size_t TakeNext(unsigned char* bytes, std::size_t count, bool final);
  void Alone(unsigned char* bytes, Unit unit) const;
  void Part(unsigned char* bytes, Unit unit) const;
  // How many bytes from `bytes` on need no more than the plan.
  std::size_t PlainStretch(const unsigned char* bytes, std::size_t count) const;
  // Between sequences with "utf8": characters from `bytes` on, up to ESC, a
  // character left open or a long ASCII stretch; how many bytes it cleaned.
  std::size_t Utf8Stretch(unsigned char* bytes, std::size_t count, bool final) const;
  // Inside a sequence: the ASCII bytes that keep the machine where it is.
  std::size_t SequenceBody(unsigned char* bytes, std::size_t count) const;

  TextSetup setup_;
  TextIsa isa_;
  text::CleanText level_ = nullptr;
  text::State state_ = text::State::kGround;
};

}  // namespace tidy
