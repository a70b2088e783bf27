// The fast way of drop: without an overstrike, drop leaves out exactly the
// bytes the machine replaces. A level cleans the text as the machine would,
// with a plan that makes every byte to replace (alone or in a sequence) one
// marker byte, a control that never stays; the level's squeeze then leaves
// out every marker. A byte of the input equal to the marker is replaced too,
// so a marker in the cleaned text is a byte to drop, and only that. The
// character before a backspace is the machine's, which knows overstrikes.
#include <algorithm>
#include <cstring>

#include "textmachine/machine.h"

namespace tidy {

namespace {

constexpr unsigned char kBackspace = 0x08;
// The level cleans this much at a time, so that the squeeze reads it from
// the cache.
constexpr std::size_t kBlock = 16 * 1024;
// A level leaves the last 32 to 35 bytes it is given to the machine: fewer
// than this are not worth a call.
constexpr std::size_t kLeast = 64;

// The offset of the first `byte` of the `count` from `bytes`, or `count`.
std::size_t FirstOf(const unsigned char* bytes, unsigned char byte, std::size_t count) {
  const void* found = std::memchr(bytes, byte, count);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes)
                          : count;
}

}  // namespace

void TextMachine::PrepareDrop() {
  const TextRules& rules = setup_.rules;
  if (!rules.drop || rules.safe) return;
  const TranslationTable& table = setup_.plan.table;
  // Neither ESC nor a backspace, which the rules look for.
  int marker = -1;
  for (unsigned value = 1; value < 0x20 && marker < 0; ++value) {
    if (value != kBackspace && value != text::kOpener && table[value] != value) {
      marker = static_cast<int>(value);
    }
  }
  if (marker < 0) return;
  TranslationTable marking{};
  for (std::size_t value = 0; value < 256; ++value) {
    const bool stays = table[value] == value;
    // With utf8 a byte above 127 that the plan keeps is still dropped in an
    // ill-formed sequence, and the marker could not tell it.
    if (rules.utf8 && value >= 0x80 && stays) return;
    marking[value] = stays ? static_cast<unsigned char>(value) : static_cast<unsigned char>(marker);
  }
  TextRules marked = rules;
  marked.drop = false;
  marker_ = static_cast<unsigned char>(marker);
  drop_setup_ = MakeTextSetup(MakePlan(marking, setup_.plan.isa), marker_, marked);
  drop_level_ = TextLevelFor(isa_, drop_setup_);
  squeeze_ = TextSqueezeFor(isa_);
}

std::size_t TextMachine::DropEnd(const unsigned char* in, std::size_t at, std::size_t count,
                                 bool final, std::size_t& backspace) const {
  if (backspace == kUnsearched || backspace < at) {
    backspace = at + FirstOf(in + at, kBackspace, count - at);
  }
  // The character before a backspace may be struck over, and so may the
  // last before the end of a call that is not final (the next call may
  // begin with a backspace): the level is not given its last byte.
  std::size_t end = backspace;
  if (end < count || !final) end = std::max(end, at + 1) - 1;
  return end >= at + kLeast ? end : at;
}

std::size_t TextMachine::DropRun(const unsigned char* in, std::size_t at, std::size_t end,
                                 unsigned char* out, std::size_t& produced) {
  // The copy goes into the same buffer as the input (CleanTo), at or
  // before it: the level marks the bytes it takes in place.
  auto* const bytes = const_cast<unsigned char*>(in);
  std::size_t done = at;
  while (end - done >= kLeast) {
    const std::size_t block = std::min(end - done, kBlock);
    const std::size_t cleaned = drop_level_(drop_setup_, bytes + done, block);
    // Up to the first byte dropped, the copy is the input where it stands.
    const std::size_t same = out + produced == bytes + done ? FirstOf(bytes + done, marker_, cleaned) : 0;
    produced += same;
    produced += squeeze_(marker_, bytes + done + same, cleaned - same, out + produced);
    done += cleaned;
    // It stopped before what only the machine takes.
    if (cleaned == 0 || cleaned + kLeast < block) break;
  }
  return done - at;
}

}  // namespace tidy
