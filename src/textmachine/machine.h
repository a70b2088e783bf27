// Text cleaning for "utf8" and "esc": which bytes are characters or parts of
// an escape sequence, on top of the byte translation. A character or a
// sequence is judged as a whole, also when it is cut between two pieces of
// the input, and every byte still becomes exactly one byte. The rules are
// the data of rules.h; the levels (level.h) go faster through text between
// sequences.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kernels/kernels.h"
#include "textmachine/check_report.h"
#include "textmachine/finding_class.h"
#include "textmachine/level.h"
#include "textmachine/rules.h"
#include "textmachine/safe_rules.h"

namespace tidy {

// Whether a character whose UTF-8 form begins with `lead` and `second` may
// be one that safe replaces or holds (made from the character table).
bool SafeMayAct(unsigned char lead, unsigned char second);

// What one call of CleanTo did: input bytes counted as cleaned, and output
// bytes written (fewer with drop).
struct CleanedCount {
  std::size_t consumed = 0;
  std::size_t produced = 0;
};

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
  // plan's kernel; the machine only where a sequence or an open end is (with
  // keep_sgr, at each ESC: an SGR kept, or one it cannot yet tell left
  // uncounted). With safe or drop, the general path.
  std::size_t Clean(unsigned char* bytes, std::size_t count, bool final);

  // The most bytes a call that is not `final` leaves uncounted at the end
  // of its input: held characters of safe, an SGR candidate of keep_sgr, an
  // overstrike of drop, a character left open. The caller hands them in
  // again in front of the bytes that follow; given at least this many more
  // bytes (or `final`), the machine counts some.
  static constexpr std::size_t kMaxUndecided =
      4 * (SafeFilter::kMaxHeld + 1) + kMaxSgrBytes + 8;

  // The general form, for every rule: cleans `count` bytes from `in` and
  // writes the copy at `out`, which is `in` or before it in the same buffer
  // (the copy shrinks with drop; bytes from `in + consumed` on are left as
  // they were). Without safe or drop, and with `out` at `in`, it is Clean.
  CleanedCount CleanTo(const unsigned char* in, std::size_t count, unsigned char* out, bool final);
  // -check: reads `count` bytes, changes none, and hands `report` every byte
  // it counts, in order, as Kept or Replaced (class, `opens` at the first
  // byte of each escape sequence); an SGR that keep_sgr keeps is Kept.
  // Returns how many it counted; the rest is handed in again, as with Clean.
  std::size_t Check(const unsigned char* bytes, std::size_t count, bool final,
                    CheckReport& report);

  // Whether the machine is between sequences.
  bool InText() const { return state_ == text::State::kGround; }
  // The rules it runs (safe sets utf8 and escapes).
  const TextRules& Rules() const { return setup_.rules; }
  // The level of its fast path.
  TextIsa Level() const { return isa_; }
  // Whether its level looks at kept text without a copy (Check goes as
  // fast as Clean then).
  bool Looks() const { return kept_level_ != nullptr; }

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
  // Inside a sequence: its ASCII bytes up to its end or a byte that breaks it.
  std::size_t SequenceBody(unsigned char* bytes, std::size_t count);

  // The general path (machine_rules.cpp): one unit at a time, each kept or
  // replaced through a Sink, with the held characters of safe.
  struct Sink;
  struct HeldUnit {
    std::uint32_t offset = 0;  // from the start of the current call's input
    std::uint8_t length = 0;
  };
  enum class Decided : std::uint8_t { kNo, kYes, kUndecided };

  std::size_t Run(Sink& sink, const unsigned char* in, std::size_t count, bool final);
  // CleanTo through Run, whatever the rules.
  CleanedCount RunTo(const unsigned char* in, std::size_t count, unsigned char* out, bool final);
  std::size_t GroundUnit(Sink& sink, const unsigned char* in, std::size_t at, std::size_t count,
                         bool final);
  std::size_t SequenceUnit(Sink& sink, const unsigned char* in, std::size_t at,
                           std::size_t count, bool final);
  std::size_t Opener(Sink& sink, const unsigned char* in, std::size_t at, std::size_t count,
                     bool final);
  // With safe: a run of ASCII bytes that stay wherever they stand, fed to
  // the filter by its ends only.
  std::size_t QuietRun(Sink& sink, const unsigned char* in, std::size_t at, std::size_t count);
  // A control sequence ESC [ parameters final within `count` (and short):
  // its length, or 0.
  static std::size_t WholeCsi(const unsigned char* bytes, std::size_t count);
  Decided SgrAt(const unsigned char* bytes, std::size_t count, bool final, std::size_t& length) const;
  // With drop: how many bytes of an overstrike's struck character and
  // backspace start at `bytes` (0: none).
  Decided OverstrikeAt(const unsigned char* bytes, std::size_t count, bool final,
                       std::size_t& length) const;
  void Prepare();
  // Between sequences with nothing held: the bytes from `at` on that the
  // rules of utf8 and escapes keep, found by the level's look (or on a
  // scratch copy by its way through text), cut where the other rules may
  // act; kept through the sink.
  std::size_t Calm(Sink& sink, const unsigned char* in, std::size_t at, std::size_t count);
  void PrepareLook();
  void PrepareLeadClasses();
  // With safe and no look: how many of the `count` kept bytes from `bytes`
  // on (the first `from` of them quiet ASCII) hold only characters the
  // filter keeps wherever they stand.
  std::size_t SafeCalm(const unsigned char* bytes, std::size_t from, std::size_t count) const;
  // ASCII bytes from `bytes` on that stay and that safe keeps anywhere.
  std::size_t QuietAscii(const unsigned char* bytes, std::size_t count) const;
  bool StaysAlone(const unsigned char* bytes, Unit unit) const;
  FindingClass ClassReplaced(const unsigned char* bytes, Unit unit) const;
  void Settle(Sink& sink, const SafeStep& step);
  void EmitAlone(Sink& sink, std::size_t at, Unit unit, bool replace, FindingClass cls,
                 bool by_safe);
  // With drop and without safe, the fast way (drop_run.cpp): a level cleans
  // the text with every byte to drop made one marker byte, and its squeeze
  // leaves the markers out.
  void PrepareDrop();
  // Where the fast way may take bytes from `at` to: the character before
  // the next backspace, or before the end of a call that is not final; `at`
  // when too few. `backspace` is where the last search found the next one
  // (kUnsearched before any).
  std::size_t DropEnd(const unsigned char* in, std::size_t at, std::size_t count, bool final,
                      std::size_t& backspace) const;
  // From `at` between sequences up to at most `end`, the copy written at
  // `out` + `produced`; how many bytes it took.
  std::size_t DropRun(const unsigned char* in, std::size_t at, std::size_t end, unsigned char* out,
                      std::size_t& produced);
  static constexpr std::size_t kUnsearched = ~std::size_t{0};
  bool General() const {
    return setup_.rules.safe || setup_.rules.keep_sgr || setup_.rules.drop;
  }
  // Whether Clean's loop takes the rules itself: it keeps an SGR whole, but
  // holds no characters and drops no bytes.
  bool CleansInPlace() const { return !setup_.rules.safe && !setup_.rules.drop; }

  TextSetup setup_;
  TextIsa isa_;
  SafeFilter filter_;
  std::array<HeldUnit, SafeFilter::kMaxHeld + 1> held_{};
  std::uint32_t held_count_ = 0;
  // Bytes at the start of the next call's input already judged (held).
  std::size_t resume_ = 0;
  // Bytes that a byte alone leaves as they are, and ASCII bytes safe keeps
  // wherever they stand.
  std::array<bool, 256> stays_{};
  std::array<bool, 128> quiet_{};
  // For safe's fast way: the bytes after which a character may be one the
  // filter acts on.
  std::array<bool, 256> stops_{};
  // The level's way through the text of utf8 and escapes, and its setup,
  // for Calm (none where a byte could stay as it is and still be replaced).
  TextSetup base_setup_;
  text::CleanText base_level_ = nullptr;
  // The level's look at what those rules keep, and where it must stop for
  // the other rules (safe's stops, drop's backspace); none where the stops
  // cannot be put in its shape.
  text::KeptText kept_level_ = nullptr;
  text::StopBytes kept_stops_;
  std::size_t calm_length_ = 64;
  text::CleanText level_ = nullptr;
  // For DropRun: the level and its setup with the marker, and the squeeze.
  TextSetup drop_setup_;
  text::CleanText drop_level_ = nullptr;
  text::Squeeze squeeze_ = nullptr;
  unsigned char marker_ = 0;
  text::State state_ = text::State::kGround;
};

}  // namespace tidy
