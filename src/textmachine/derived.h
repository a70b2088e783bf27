// The rules of rules.h in the shapes the vector levels test bytes with, made
// at compile time: no level writes a range, a lead or a final of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "textmachine/rules.h"

namespace tidy::text {

// ---- UTF-8: each position judged with the three bytes after it --------------

// A test of one byte of a window: the byte `offset` places on is in
// low..high.
struct Query {
  std::uint8_t offset = 0;
  unsigned char low = 0;
  unsigned char high = 0;
};

struct Queries {
  std::array<Query, 48> items{};
  std::size_t count = 0;
};

consteval void AddQuery(Queries& queries, Query query) {
  for (std::size_t i = 0; i < queries.count; ++i) {
    const Query& q = queries.items[i];
    if (q.offset == query.offset && q.low == query.low && q.high == query.high) return;
  }
  if (queries.count == queries.items.size()) throw "too many queries";
  queries.items[queries.count++] = query;
}

// Every test the judgement of a window needs, each once.
consteval Queries MakeUtf8Queries() {
  Queries queries;
  for (const LeadRow& row : kWellFormed) {
    AddQuery(queries, {0, row.lead_low, row.lead_high});
    AddQuery(queries, {1, row.second_low, row.second_high});
    for (std::uint8_t k = 2; k < row.length; ++k) AddQuery(queries, {k, kTrailLow, kTrailHigh});
  }
  for (std::size_t f = 0; f < kHiddenForms.count; ++f) {
    const HiddenForm& form = kHiddenForms.forms[f];
    for (std::uint8_t k = 0; k + 1 < form.length; ++k) {
      AddQuery(queries, {k, form.prefix[k], form.prefix[k]});
    }
    AddQuery(queries, {static_cast<std::uint8_t>(form.length - 1), form.last_low, form.last_high});
  }
  return queries;
}
inline constexpr Queries kUtf8Queries = MakeUtf8Queries();

constexpr std::size_t QueryIndex(Query query) {
  for (std::size_t i = 0; i < kUtf8Queries.count; ++i) {
    const Query& q = kUtf8Queries.items[i];
    if (q.offset == query.offset && q.low == query.low && q.high == query.high) return i;
  }
  throw "no such query";
}

// The characters that stay, by the position of their lead: `starts[n]` for
// those of n bytes.
template <class Mask>
struct StayingStarts {
  Mask starts[5] = {};

  // The bytes they cover.
  Mask Covered() const {
    return starts[2] | starts[2] << 1 | starts[3] | starts[3] << 1 | starts[3] << 2 | starts[4] |
           starts[4] << 1 | starts[4] << 2 | starts[4] << 3;
  }
  // The leads of those that run past the window's last position.
  Mask Cut() const {
    constexpr int kBits = sizeof(Mask) * 8;
    const Mask top = Mask{1} << (kBits - 1);
    return (starts[2] & top) | (starts[3] & (top | top >> 1)) |
           (starts[4] & (top | top >> 1 | top >> 2));
  }
  // How many bytes past the window the last of those takes: 0-3.
  std::size_t Overhang() const {
    constexpr int kBits = sizeof(Mask) * 8;
    const Mask over = starts[2] >> (kBits - 1) | starts[3] >> (kBits - 2) | starts[4] >> (kBits - 3);
    std::size_t length = 0;
    for (Mask bits = over; bits != 0; bits >>= 1) ++length;
    return length;
  }
};

// The index of a query, made at compile time.
template <std::uint8_t Offset, unsigned char Low, unsigned char High>
inline constexpr std::size_t kQuery = QueryIndex({Offset, Low, High});

template <std::size_t R, class Mask>
inline Mask RowStarts(const Mask* answers) {
  Mask starts = answers[kQuery<0, kWellFormed[R].lead_low, kWellFormed[R].lead_high>] &
                answers[kQuery<1, kWellFormed[R].second_low, kWellFormed[R].second_high>];
  if constexpr (kWellFormed[R].length >= 3) starts &= answers[kQuery<2, kTrailLow, kTrailHigh>];
  if constexpr (kWellFormed[R].length >= 4) starts &= answers[kQuery<3, kTrailLow, kTrailHigh>];
  return starts;
}

template <std::size_t F, class Mask>
inline Mask HiddenStarts(const Mask* answers) {
  constexpr const HiddenForm& form = kHiddenForms.forms[F];
  Mask starts = answers[kQuery<form.length - 1, form.last_low, form.last_high>];
  starts &= answers[kQuery<0, form.prefix[0], form.prefix[0]>];
  if constexpr (form.length >= 3) starts &= answers[kQuery<1, form.prefix[1], form.prefix[1]>];
  if constexpr (form.length >= 4) starts &= answers[kQuery<2, form.prefix[2], form.prefix[2]>];
  return starts;
}

// From the answers to kUtf8Queries, one bit a position: the well-formed
// characters that start there and stay.
template <class Mask>
inline StayingStarts<Mask> JudgeStarts(const Mask* answers) {
  StayingStarts<Mask> result;
  [&]<std::size_t... R>(std::index_sequence<R...>) {
    ((result.starts[kWellFormed[R].length] |= RowStarts<R>(answers)), ...);
  }(std::make_index_sequence<std::size(kWellFormed)>{});
  [&]<std::size_t... F>(std::index_sequence<F...>) {
    ((result.starts[kHiddenForms.forms[F].length] &= ~HiddenStarts<F>(answers)), ...);
  }(std::make_index_sequence<kHiddenForms.count>{});
  return result;
}

// ---- Control sequences that keep_sgr keeps -----------------------------------

// Of control sequences ESC [ parameters final found as bits of a window
// (`starts` their ESCs, `ends` their finals, `covered` their bytes; each
// start with its one end, none running past the window), the bytes of those
// that are SGRs, given which bytes are SGR parameters and which are the
// SGR final. One added at each start's third byte carries through its SGR
// parameters and stops at the first other byte, which is its end exactly
// when it is an SGR; from each such end the bits are filled down through
// its sequence to its start (never past a start). Holds for sequences of
// the window's width, so for any a vector step sees: all shorter than
// kMaxSgrBytes.
// The bits of two vectors of 64 bytes, for the steps that look that far.
__extension__ typedef unsigned __int128 Bits128;

template <class Mask>
constexpr int Ones(Mask bits) {
  if constexpr (sizeof(Mask) > sizeof(std::uint64_t)) {
    return __builtin_popcountll(static_cast<std::uint64_t>(bits)) +
           __builtin_popcountll(static_cast<std::uint64_t>(bits >> 64));
  } else {
    return __builtin_popcountll(bits);
  }
}

template <class Mask>
constexpr Mask KeptSgrs(Mask starts, Mask ends, Mask covered, Mask sgr_parameters, Mask sgr_finals) {
  const Mask landed = (sgr_parameters + (starts << 2)) & ~sgr_parameters;
  Mask kept = landed & ends & sgr_finals;
  const int sgrs = Ones(kept);
  // A byte takes the fill from the one after it but where that one starts
  // a sequence.
  Mask through = covered & ~(starts >> 1);
  unsigned shift = 1;
  const auto step = [&] {
    kept |= through & (kept >> shift);
    through &= through >> shift;
    shift *= 2;
  };
  // Most colours are 8 bytes or shorter: three steps reach their starts.
  step();
  step();
  step();
  if (Ones(kept & starts) == sgrs) return kept;
  while (shift < sizeof(Mask) * 8) step();
  return kept;
}

// The SGR bytes of 64, as bits.
struct SgrMarks {
  std::uint64_t parameters;
  std::uint64_t finals;
};

// The same for a step of 64 bytes through control sequences that looks at
// the 64 after it: `starts` in the step, `ends` those in it, `covered` its
// bytes in sequences, `carry` those after it of the one that may run on
// into them. The SGRs that end in the step (a carry beyond it is lost, and
// so is any start in its last two bytes), and the one that runs on, judged
// apart from the last start; `carry` loses a kept one's bytes.
inline std::uint64_t KeptSgrsInStep(std::uint64_t starts, std::uint64_t ends, std::uint64_t covered,
                                    std::uint64_t& carry, SgrMarks here, SgrMarks after) {
  const std::uint64_t kept = KeptSgrs(starts, ends, covered, here.parameters, here.finals);
  const std::uint64_t last = std::uint64_t{1} << (63 - __builtin_clzll(starts | 1));
  const std::uint64_t end = carry ^ carry >> 1;  // the top of the run `carry` is
  const std::uint64_t within_here = ~((last << 2) - 1);  // from its third byte on
  const std::uint64_t within_after = carry & ~end & ~(last >> 63);  // but '[' after a last ESC
  const bool sgr = carry != 0 && (within_here & ~here.parameters) == 0 &&
                   (within_after & ~after.parameters) == 0 && (end & after.finals) != 0;
  const std::uint64_t runs_on = sgr ? ~std::uint64_t{0} : 0;
  carry &= ~runs_on;
  return kept | (~(last - 1) & runs_on);
}

// ---- Sets of ASCII bytes, tested by two lookups of a half byte -------------

// `low[n]` has bit h where the byte 16h + n is in the set; `high[h]` is bit h
// for h below 8, 0 above (no byte above 127 is in a set).
struct NibbleSet {
  unsigned char low[16] = {};
  unsigned char high[16] = {};
};

consteval NibbleSet NibblesOf(const ByteSet& set) {
  NibbleSet nibbles;
  for (unsigned value = 0; value < 256; ++value) {
    if (!set[value]) continue;
    if (value >= 0x80) throw "a set of ASCII bytes only";
    nibbles.low[value & 0x0F] = static_cast<unsigned char>(nibbles.low[value & 0x0F] | 1u << (value >> 4));
  }
  for (unsigned h = 0; h < 8; ++h) nibbles.high[h] = static_cast<unsigned char>(1u << h);
  return nibbles;
}

inline constexpr NibbleSet kEscapeFinalNibbles = NibblesOf(kEscapeFinals);
inline constexpr NibbleSet kLongerAfterEscapeNibbles = NibblesOf(kLongerAfterEscape);

// The leads the hidden forms start with, for a quick look whether any may
// be near.
consteval ByteSet HiddenLeads() {
  ByteSet set;
  for (std::size_t f = 0; f < kHiddenForms.count; ++f) set.has[kHiddenForms.forms[f].prefix[0]] = true;
  return set;
}

}  // namespace tidy::text
