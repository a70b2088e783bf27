// What a level of the text machine gives it: a faster way through text
// between sequences, for one instruction set. A level is one file,
// src/textmachine/<family>_<level>.cpp (scalar.cpp for level 0), named in
// this build's list of text levels (TIDY_TEXT_LEVELS in CMakeLists.txt), that
// defines a TextLevel object <file>_text_level in tidy::text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "kernels/kernels.h"

namespace tidy {

struct TextRules {
  bool utf8 = false;     // well-formed UTF-8 characters are kept
  bool escapes = false;  // escape sequences are replaced as a whole
  // Also the invisible and format characters, as SafeFilter judges them
  // (safe_rules.h); it implies utf8 and escapes.
  bool safe = false;
  // With escapes: a Select Graphic Rendition sequence (ESC [, only digits,
  // ';' and ':', then 'm'; at most kMaxSgrBytes) is kept byte for byte.
  bool keep_sgr = false;
  // Each byte that would be replaced is removed instead, and an overstrike
  // (X BS X, _ BS X) becomes X: the copy is shorter than the input.
  bool drop = false;
};

// The longest SGR sequence keep_sgr keeps, ESC to 'm': a longer one is
// replaced as any other sequence. It bounds what the machine must see
// before it can decide, so a long candidate costs linear time.
inline constexpr std::size_t kMaxSgrBytes = 256;

// What the machine and its levels know of a run, made once from the plan.
struct TextSetup {
  TranslationPlan plan;  // what a byte alone becomes
  TextRules rules;
  unsigned char escape_byte = ' ';  // what replaces ESC
  // What a byte becomes inside a sequence: its own replacement, or ESC's
  // where the plan would keep it.
  TranslationTable part{};
  // The plan keeps 32-126 as they are (the vector levels need it).
  bool printable_stays = false;
  // ESC and all of 32-126 become the same byte inside a sequence...
  bool whole_fill = false;
  // ...and it is `uniform_byte`.
  bool same_fill = false;
  // The one byte every byte that changes becomes, but for the
  // `kept_controls`; -1 when there is none.
  int uniform_byte = -1;
  // The controls the plan keeps (padded with spaces), all below 16 or not,
  // and as bits of 0-31.
  std::array<unsigned char, kMaxKept> kept_controls{};
  bool kept_below_16 = true;
  std::uint32_t kept_controls_bits = 0;
};

TextSetup MakeTextSetup(const TranslationPlan& plan, unsigned char escape_byte, TextRules rules);

namespace text {

// A level's way through text. Called between sequences at the start of a
// character, with `count` bytes from `bytes` on (the input may go on after
// them). Cleans bytes in place exactly as the plain machine would from there
// and returns how many: it must stop at the start of a character and between
// sequences, and never take a character that `count` cuts. It may take
// whole sequences that end within `count`. It keeps nothing from call to
// call; 0 leaves the next character or sequence to the machine, and so may
// any number of bytes before it.
using CleanText = std::size_t (*)(const TextSetup& setup, unsigned char* bytes, std::size_t count);

// Bytes a look at kept text stops before, besides those the rules change:
// byte b is one where low[b & 15] & high[b >> 4] is not 0 (the shape of two
// lookups of a half byte); a lead byte among them (0xC0 and above) only
// where the byte after it has its bit (the low 6) in `after[lead & 0x3F]`.
// The same for vectors: a lead stops where its class, lead_low[lead & 15] &
// lead_high[lead >> 4], shares a bit with the class of the byte after it,
// pair_low[byte & 15] & pair_high[byte >> 4] (a few more places than
// `after` says, where a lead's second bytes are no product of halves), but
// leads with a class of `ask_classes` (one a high half, so that no other
// lead has it), which ask `after`; every pair class has those. None when
// not `any`; `all_changing` when the set holds every ASCII byte the rules
// change.
struct StopBytes {
  unsigned char ask_classes = 0;
  unsigned char low[16] = {};
  unsigned char high[16] = {};
  unsigned char lead_low[16] = {};
  unsigned char lead_high[16] = {};
  unsigned char pair_low[16] = {};
  unsigned char pair_high[16] = {};
  std::array<std::uint64_t, 64> after{};
  bool any = false;
  bool all_changing = false;
  // The set stops at the lead of every character utf8 replaces (so a look
  // needs not find them itself).
  bool hidden_stop = false;
  // Every ASCII byte of the set is one the plan changes (so a test of what
  // changes finds them).
  bool stops_change = false;
};

// A level's look at text that stays, changing nothing: called between
// sequences at the start of a character, it returns how many of the `count`
// bytes from `bytes` on are whole characters that the rules of utf8 and
// escapes leave as they are, none of them a byte of `stops`. It may stop
// sooner (0 leaves the next character to the machine), stops at the start
// of a character and never counts one that `count` cuts. Where
// `line_feeds` is given, a level that counts the LF bytes of what it
// returns stores their number there; one that does not leaves it as it is.
using KeptText = std::size_t (*)(const TextSetup& setup, const StopBytes& stops,
                                 const unsigned char* bytes, std::size_t count,
                                 std::uint64_t* line_feeds);

// Writes the `count` bytes from `in` but those equal to `marker` at `out`,
// which is `in` or before it in the same buffer, and returns how many: the
// copy of drop, from a stretch a level cleaned with every byte to drop made
// the marker. It may write anything over the bytes from `out` + its result
// up to `in` + `count`.
using Squeeze = std::size_t (*)(unsigned char marker, const unsigned char* in, std::size_t count,
                                unsigned char* out);

struct TextLevel {
  // Whether this processor runs the level's instructions.
  bool (*supported)();
  // Its way through text for `setup`, or none (the plain machine's).
  CleanText (*clean_for)(const TextSetup& setup);
  // Its look at kept text for `setup`, or none.
  KeptText (*kept_for)(const TextSetup& setup);
  // Its squeeze, or none (the portable one).
  Squeeze squeeze;
};

}  // namespace text

// A level of the text machine: its place in this build's list, lowest
// first; level 0 is the plain machine's, on every processor.
enum class TextIsa : std::uint8_t { kScalar = 0 };

// Every level of this build, lowest first (capped with the kernels by
// TIDY_KERNEL_CAP).
std::span<const TextIsa> AllTextIsas();
bool TextIsaSupported(TextIsa isa);
// The best level this build and this processor run, chosen once.
TextIsa BestTextIsa();
std::string_view TextIsaName(TextIsa isa);
// The level's way through text for `setup`, or none.
text::CleanText TextLevelFor(TextIsa isa, const TextSetup& setup);
// The level's look at kept text for `setup` (whose rules are those of utf8
// and escapes only), or none.
text::KeptText TextKeptFor(TextIsa isa, const TextSetup& setup);
// The level's squeeze (the portable one where it has none).
text::Squeeze TextSqueezeFor(TextIsa isa);

}  // namespace tidy
