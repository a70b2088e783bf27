// The plain machine: the definition of the rules of rules.h, one character
// at a time, and the loop that hands text between sequences to a level.
#include "textmachine/machine.h"

#include <algorithm>
#include <cstring>

namespace tidy {

using text::Action;
using text::ByteClass;
using text::State;

TextMachine::TextMachine(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules,
                         TextIsa isa)
    : setup_(MakeTextSetup(plan, escape_byte, rules)),
      isa_(TextIsaSupported(isa) ? isa : BestTextIsa()),
      level_(TextLevelFor(isa_, setup_)) {
  Prepare();
}

TextMachine::Unit TextMachine::NextUnit(const unsigned char* bytes, std::size_t count,
                                        bool final) const {
  const unsigned char lead = bytes[0];
  if (lead < 0x80 || !setup_.rules.utf8) return {1, lead};
  const text::LeadRow* row = text::RowOf(lead);
  if (row == nullptr) return {1, -1};
  const std::size_t trail = row->length - 1u;
  std::int32_t value = lead & (0x7F >> row->length);
  unsigned char low = row->second_low;
  unsigned char high = row->second_high;
  // The longest prefix that can still become a character is replaced as
  // one ill-formed sequence; the byte that breaks it starts the next one.
  for (std::size_t at = 1; at <= trail; ++at) {
    if (at >= count) return final ? Unit{at, -1} : Unit{0, -1};
    const unsigned char next = bytes[at];
    if (next < low || next > high) return {at, -1};
    value = (value << 6) | (next & 0x3F);
    low = text::kTrailLow;
    high = text::kTrailHigh;
  }
  return {trail + 1, value};
}

ByteClass TextMachine::ClassOf(Unit unit) const {
  if (unit.length != 1 || unit.value < 0 || unit.value >= 0x80) return ByteClass::kHigh;
  return text::kAsciiClasses[static_cast<std::size_t>(unit.value)];
}

void TextMachine::Alone(unsigned char* bytes, Unit unit) const {
  if (unit.length > 1 && unit.value >= 0 && !text::IsHidden(unit.value)) return;
  for (std::size_t at = 0; at < unit.length; ++at) bytes[at] = setup_.plan.table[bytes[at]];
}

void TextMachine::Part(unsigned char* bytes, Unit unit) const {
  if (unit.length == 1) {
    bytes[0] = setup_.part[bytes[0]];
    return;
  }
  unsigned char alone[4];
  unit.length = std::min<std::size_t>(unit.length, sizeof alone);  // a character has at most 4
  std::memcpy(alone, bytes, unit.length);
  Alone(alone, unit);
  // A byte the plan would keep, such as the "[31m" of a colour, must not
  // stay behind as text.
  for (std::size_t at = 0; at < unit.length; ++at) {
    bytes[at] = alone[at] == bytes[at] ? setup_.escape_byte : alone[at];
  }
}

void TextMachine::Take(unsigned char* bytes, Unit unit) {
  if (!setup_.rules.escapes) return Alone(bytes, unit);
  const ByteClass cls = ClassOf(unit);
  text::Transition next = text::Next(state_, cls);
  if (next.action == Action::kBreak) next = text::Next(State::kGround, cls);
  state_ = next.next;
  if (next.action == Action::kPart) return Part(bytes, unit);
  Alone(bytes, unit);
}

std::size_t TextMachine::TakeNext(unsigned char* bytes, std::size_t count, bool final) {
  const Unit unit = NextUnit(bytes, count, final);
  if (unit.length > 0) Take(bytes, unit);
  return unit.length;
}

std::size_t TextMachine::CleanScalar(unsigned char* bytes, std::size_t count, bool final) {
  if (General()) return RunTo(bytes, count, bytes, final).consumed;
  std::size_t done = 0;
  for (std::size_t taken = 1; done < count && taken > 0; done += taken) {
    taken = TakeNext(bytes + done, count - done, final);
  }
  return done;
}

namespace {

// The offset of the first byte from `bytes` on that is `opener` or, when
// `high`, above 127; or `count`. Eight bytes at a time.
std::size_t FirstSpecial(const unsigned char* bytes, std::size_t count, unsigned char opener,
                         bool high) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  const std::uint64_t pattern = kOnes * opener;
  const std::uint64_t tops = high ? kTops : 0;
  std::size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + at, 8);
    // A byte equal to the opener becomes 0; one that is 0 or wraps sets
    // its top bit below (a wrap only after a true zero, so the first is exact).
    const std::uint64_t x = word ^ pattern;
    const std::uint64_t zero = (x - kOnes) & ~x & kTops;
    if ((zero | (word & tops)) != 0) break;
  }
  for (; at < count; ++at) {
    if (bytes[at] == opener || (high && bytes[at] >= 0x80)) return at;
  }
  return count;
}

}  // namespace

std::size_t TextMachine::PlainStretch(const unsigned char* bytes, std::size_t count) const {
  if (!setup_.rules.escapes && !setup_.rules.utf8) return count;
  if (!setup_.rules.escapes) return FirstSpecial(bytes, count, 0x80, true);
  return FirstSpecial(bytes, count, text::kOpener, setup_.rules.utf8);
}

std::size_t TextMachine::Utf8Stretch(unsigned char* bytes, std::size_t count, bool final) const {
  // After a few characters the faster ways are tried again.
  constexpr std::size_t kStretch = 64;
  std::size_t at = 0;
  while (at < count && at < kStretch) {
    const unsigned char byte = bytes[at];
    if (byte < 0x80) {
      if (byte == text::kOpener && setup_.rules.escapes) break;
      bytes[at++] = setup_.plan.table[byte];
      continue;
    }
    const Unit unit = NextUnit(bytes + at, count - at, final);
    if (unit.length == 0) break;
    Alone(bytes + at, unit);
    at += unit.length;
  }
  return at;
}

std::size_t TextMachine::SequenceBody(unsigned char* bytes, std::size_t count) {
  std::size_t at = 0;
  while (at < count && bytes[at] < 0x80 && state_ != State::kGround) {
    const text::Transition next = text::Next(state_, text::kAsciiClasses[bytes[at]]);
    if (next.action != Action::kPart) break;
    bytes[at] = setup_.part[bytes[at]];
    state_ = next.next;
    ++at;
  }
  return at;
}

std::size_t TextMachine::Clean(unsigned char* bytes, std::size_t count, bool final) {
  if (!CleansInPlace()) return RunTo(bytes, count, bytes, final).consumed;
  std::size_t done = 0;
  while (done < count) {
    if (state_ == State::kGround) {
      if (level_ != nullptr) {
        const std::size_t fast = level_(setup_, bytes + done, count - done);
        if (fast > 0) {
          done += fast;
          continue;
        }
      }
      // The plan's kernel for long stretches (for a few bytes, its set-up
      // costs more than the table); UTF-8 with short ones between its
      // characters a character at a time.
      constexpr std::size_t kLong = 64;
      const std::size_t plain = PlainStretch(bytes + done, count - done);
      if (plain >= kLong || (plain > 0 && !setup_.rules.utf8)) {
        if (plain >= kLong) {
          ApplyPlan(setup_.plan, bytes + done, plain);
        } else {
          for (std::size_t at = done; at < done + plain; ++at) bytes[at] = setup_.plan.table[bytes[at]];
        }
        done += plain;
        continue;
      }
      if (setup_.rules.utf8) {
        const std::size_t text = Utf8Stretch(bytes + done, count - done, final);
        if (text > 0) {
          done += text;
          continue;
        }
      }
    } else {
      // The ASCII bytes of a sequence go by the grammar alone, without
      // asking what character each is.
      const std::size_t body = SequenceBody(bytes + done, count - done);
      if (body > 0) {
        done += body;
        continue;
      }
    }
    // An ESC opens a sequence wherever it stands (inside one, after ending
    // it); an SGR there is kept whole and ends between sequences.
    if (setup_.rules.keep_sgr && bytes[done] == text::kOpener) {
      std::size_t sgr = 0;
      const Decided kept = SgrAt(bytes + done, count - done, final, sgr);
      if (kept == Decided::kUndecided) break;
      if (kept == Decided::kYes) {
        state_ = State::kGround;
        done += sgr;
        continue;
      }
    }
    const std::size_t taken = TakeNext(bytes + done, count - done, final);
    if (taken == 0) break;
    done += taken;
  }
  return done;
}

}  // namespace tidy
