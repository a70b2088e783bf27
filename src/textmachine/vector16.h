// The way through text of the levels with vectors of 16 bytes, x86-64-v2
// (x86_v2.cpp) and NEON (arm64_neon.cpp), written once over the operations
// of a level: `Ops` gives the vector type and each operation, and the file
// that includes this header defines TIDY_TEXT16_TARGET, the target attribute
// every function carries (empty where there is none). Every constant comes
// from the rules (rules.h): the tables below are made from them at compile
// time, and the build stops where they cannot be.
//
// From a character boundary between sequences the way runs three loops in
// turn, each until what it takes ends:
// - Quiet, 64 bytes a step: ASCII without ESC and characters that stay;
//   nothing is stored where nothing changes. UTF-8 is checked by three
//   lookups of 16 flags a vector, with the vector before as context.
// - Sequences, 64 bytes a step: ASCII dense with control sequences ESC [
//   parameters final, found with the 64 bytes after them by a carry through
//   each run of parameters, and the text around them, in one store a vector.
// - Rough, 16 bytes a step: anything else between sequences, each position
//   judged with the three bytes after it; ESC and one final as a pair.
// Whatever none of them takes (strings, ESC and intermediates, a sequence
// cut by the end) is the machine's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "textmachine/derived.h"
#include "textmachine/level.h"
#include "textmachine/rules.h"

#ifndef TIDY_TEXT16_TARGET
#error "define TIDY_TEXT16_TARGET before including textmachine/vector16.h"
#endif
// The steps of the loops, inlined into them. (The loops over the vectors of
// a step are unrolled by request: at -O2 GCC keeps them loops, over copies
// of the vectors on the stack.)
#define TIDY_TEXT16_STEP TIDY_TEXT16_TARGET __attribute__((always_inline)) inline

namespace tidy::text::v16 {

// ---- Constants made from the rules -----------------------------------------

// Rough judges a lead and the byte after it by three lookups of 16 flags:
// the lead's high and low half and the second byte's high half share a flag
// where the pair is no start of a character that stays, though the second
// byte is a continuation (a byte that is none is tested apart). `needs` has,
// by the lead's high half, a bit for each byte after it that must be a
// continuation: bit 0 the first.
struct LeadTables {
  unsigned char lead_high[16] = {};
  unsigned char lead_low[16] = {};
  unsigned char second_high[16] = {};
  unsigned char needs[16] = {};
};

// Whether the lead and a continuation after it start no character that
// stays: no such row, a second byte outside the row's, or a hidden
// character of two bytes.
constexpr bool BadPair(unsigned char lead, unsigned char second) {
  const LeadRow row = RowValueOf(lead);
  if (row.length == 0 || second < row.second_low || second > row.second_high) return true;
  for (std::size_t f = 0; f < kHiddenForms.count; ++f) {
    const HiddenForm& form = kHiddenForms.forms[f];
    if (form.length == 2 && form.prefix[0] == lead && second >= form.last_low &&
        second <= form.last_high) {
      return true;
    }
  }
  return false;
}

consteval LeadTables MakeLeadTables() {
  LeadTables t;
  for (unsigned lead = 0; lead < 256; ++lead) {
    const LeadRow row = RowValueOf(static_cast<unsigned char>(lead));
    if (row.length == 0) continue;
    const unsigned char needs = static_cast<unsigned char>((1u << (row.length - 1)) - 1);
    if (t.needs[lead >> 4] != 0 && t.needs[lead >> 4] != needs) throw "lengths differ in a half";
    t.needs[lead >> 4] = needs;
  }
  // A flag for each high half of a lead and set of second bytes it rules out.
  unsigned char keys[8][2] = {};
  unsigned flags = 0;
  for (unsigned lead = 0x80; lead < 256; ++lead) {
    if (t.needs[lead >> 4] == 0) continue;
    unsigned bad = 0;  // by the second byte's high half, 8-B
    for (unsigned second = kTrailLow; second <= kTrailHigh; ++second) {
      const bool wrong = BadPair(static_cast<unsigned char>(lead), static_cast<unsigned char>(second));
      const unsigned bit = 1u << ((second >> 4) - 8);
      if ((second & 0x0F) != 0 && ((bad & bit) != 0) != wrong) throw "not by half bytes";
      if (wrong) bad |= bit;
    }
    if (bad == 0) continue;
    unsigned flag = 0;
    while (flag < flags && !(keys[flag][0] == (lead >> 4) && keys[flag][1] == bad)) ++flag;
    if (flag == flags) {
      if (flags == 8) throw "more than 8 flags";
      keys[flags][0] = static_cast<unsigned char>(lead >> 4);
      keys[flags][1] = static_cast<unsigned char>(bad);
      ++flags;
    }
    t.lead_high[lead >> 4] = static_cast<unsigned char>(t.lead_high[lead >> 4] | 1u << flag);
    t.lead_low[lead & 0x0F] = static_cast<unsigned char>(t.lead_low[lead & 0x0F] | 1u << flag);
    for (unsigned half = 8; half < 12; ++half) {
      if ((bad >> (half - 8) & 1) != 0) {
        t.second_high[half] = static_cast<unsigned char>(t.second_high[half] | 1u << flag);
      }
    }
  }
  // The lookups give exactly the pairs the rules rule out.
  for (unsigned lead = 0x80; lead < 256; ++lead) {
    if (t.needs[lead >> 4] == 0) continue;
    for (unsigned second = kTrailLow; second <= kTrailHigh; ++second) {
      const bool flagged = (t.lead_high[lead >> 4] & t.lead_low[lead & 0x0F] & t.second_high[second >> 4]) != 0;
      if (flagged != BadPair(static_cast<unsigned char>(lead), static_cast<unsigned char>(second))) {
        throw "the lookups disagree with the rules";
      }
    }
  }
  return t;
}
inline constexpr LeadTables kLeadTables = MakeLeadTables();

// Rough takes ESC and one final as a pair, and stops before ESC and a byte
// that makes a longer sequence; before anything else ESC ends alone.
consteval ByteSet StopsAfterEscape() {
  ByteSet set = kLongerAfterEscape;
  set.has[kCsiOpener] = true;
  for (unsigned value = 0; value < 128; ++value) {
    const Transition t = Next(State::kEscape, ClassOfAscii(static_cast<unsigned char>(value)));
    const bool pair = kEscapeFinals[value];
    if (pair && set[value]) throw "a final that opens more";
    if (!pair && !set[value] && t.action != Action::kBreak) throw "ESC and a byte of another kind";
  }
  return set;
}
inline constexpr NibbleSet kStopAfterEscapeNibbles = NibblesOf(StopsAfterEscape());

// The hidden characters of three bytes and more, which Rough looks for apart
// where their first byte is; two bytes are in kLeadTables.
consteval ByteSet LongHiddenLeads() {
  ByteSet set;
  for (std::size_t f = 0; f < kHiddenForms.count; ++f) {
    if (kHiddenForms.forms[f].length > 2) set.has[kHiddenForms.forms[f].prefix[0]] = true;
  }
  return set;
}
inline constexpr ByteSet kLongHiddenLeads = LongHiddenLeads();
inline constexpr std::size_t kLongHiddenLeadCount = [] {
  std::size_t n = 0;
  for (unsigned value = 0; value < 256; ++value) n += kLongHiddenLeads[value] ? 1 : 0;
  return n;
}();
static_assert(kLongHiddenLeadCount <= 1, "Rough looks for one first byte of long hidden forms");
inline constexpr unsigned char kLongHiddenLead = [] {
  for (unsigned value = 0; value < 256; ++value) {
    if (kLongHiddenLeads[value]) return static_cast<unsigned char>(value);
  }
  return static_cast<unsigned char>(0);
}();

// The least byte whose error, if any, shows only at a byte after it: where
// a character that a step cuts may start, 1, 2 or 3 bytes before its end.
consteval unsigned char LeastLead() {
  for (unsigned half = 0; half < 16; ++half) {
    if ((kFirstHigh[half] & kTooShort) != 0) return static_cast<unsigned char>(half << 4);
  }
  throw "no lead";
}
inline constexpr unsigned char kLeastLead = LeastLead();
// Continuation is a signed compare of each level's: the continuations are
// the signed bytes below -64.
static_assert(kTrailLow == 0x80 && kTrailHigh == 0xBF);

// ---- The loops --------------------------------------------------------------

template <class O>
class Text16 {
 public:
  using V = typename O::V;

  TIDY_TEXT16_TARGET explicit Text16(const TextSetup& setup)
      : utf8_(setup.rules.utf8), escapes_(setup.rules.escapes), fill_byte_(static_cast<unsigned char>(setup.uniform_byte)),
        kept_below_16_(setup.kept_below_16), kept_count_(setup.plan.kept_count) {
    unsigned char marks[16] = {};
    for (std::size_t k = 0; k < setup.plan.kept_count; ++k) {
      if (setup.kept_controls[k] < 16) marks[setup.kept_controls[k]] = ' ';
    }
    marks_ = O::Table(marks);
    for (std::size_t k = 0; k < kMaxKept; ++k) kept_[k] = O::Splat(setup.kept_controls[k]);
    for (std::size_t k = 0; k < setup.plan.kept_count; ++k) {
      if (setup.kept_controls[k] < 0x80) kept_ascii_[setup.kept_controls[k]] = true;
    }
  }

  // Whether the loops can take text for `setup`: one replacement byte, and a
  // sequence replaced by it too.
  static bool Takes(const TextSetup& setup) {
    return setup.printable_stays && setup.uniform_byte >= 0 && (setup.rules.utf8 || setup.rules.escapes) &&
           (!setup.rules.escapes || (setup.same_fill && setup.plan.table[kOpener] != kOpener));
  }

  TIDY_TEXT16_TARGET std::size_t Clean(unsigned char* bytes, std::size_t count) const {
    if (kept_count_ == 0) return Go<kNoneKept>(bytes, count);
    return kept_below_16_ ? Go<kKeptBelow16>(bytes, count) : Go<kKeptAny>(bytes, count);
  }

  // Whether the look at kept text can take `setup`: one replacement byte.
  static bool Looks(const TextSetup& setup) {
    return setup.printable_stays && setup.uniform_byte >= 0;
  }
  // The look at kept text (level.h), 16 bytes a step: it stops at the start
  // of a vector that holds anything else, or in ASCII at the byte itself.
  // (It leaves the count of LF bytes to the caller.)
  TIDY_TEXT16_TARGET std::size_t Look(const StopBytes& stops, const unsigned char* bytes,
                                      std::size_t count) const {
    if (kept_count_ == 0) return LookWith<kNoneKept>(stops, bytes, count);
    return kept_below_16_ ? LookWith<kKeptBelow16>(stops, bytes, count)
                          : LookWith<kKeptAny>(stops, bytes, count);
  }

  // How the controls that stay are told: there are none, all are below 16
  // (one lookup of the byte finds them), or a compare each.
  enum : int { kNoneKept, kKeptBelow16, kKeptAny };
  // The three loops, each from `at` and returning where it stopped. (Public
  // for the estimates of bench/arm64_mca.py, which look at each loop alone.)
  template <int kKept>
  TIDY_TEXT16_TARGET std::size_t Quiet(unsigned char* bytes, std::size_t at, std::size_t count) const;
  template <int kKept>
  TIDY_TEXT16_TARGET std::size_t Sequences(unsigned char* bytes, std::size_t at, std::size_t count) const;
  template <int kKept>
  TIDY_TEXT16_TARGET std::size_t Rough(unsigned char* bytes, std::size_t at, std::size_t count) const;

 private:
  // The controls that stay, told from the others: `Mark` makes them
  // printable, so that what is outside 32-126 after it changes.
  template <int kKept>
  struct Kept {
    V marks, k0, k1, k2, k3, space;
    TIDY_TEXT16_STEP V Mark(V x) const {
      if constexpr (kKept == kNoneKept) return x;
      if constexpr (kKept == kKeptBelow16) return O::Or(x, O::LookupByte(marks, x));
      const V stays = O::Or(O::Or(O::Eq(x, k0), O::Eq(x, k1)), O::Or(O::Eq(x, k2), O::Eq(x, k3)));
      return O::Select(stays, space, x);
    }
    // Outside 32-126 and not a control that stays; bytes above 127 included.
    TIDY_TEXT16_STEP V Change(V x) const { return O::Unprintable(O::Rank(Mark(x))); }
  };

  template <int kKept>
  TIDY_TEXT16_STEP Kept<kKept> MakeKept() const {
    return {marks_, kept_[0], kept_[1], kept_[2], kept_[3], O::Splat(' ')};
  }

  template <int kKept>
  TIDY_TEXT16_TARGET std::size_t LookWith(const StopBytes& stops, const unsigned char* bytes,
                                          std::size_t count) const;

  template <int kKept>
  TIDY_TEXT16_TARGET std::size_t Go(unsigned char* bytes, std::size_t count) const {
    std::size_t at = 0;
    for (;;) {
      const std::size_t from = at;
      at = Quiet<kKept>(bytes, at, count);
      if (escapes_) at = Sequences<kKept>(bytes, at, count);
      at = Rough<kKept>(bytes, at, count);
      if (at == from) return at;
    }
  }

  // How many bytes at the end of 16 (`end` just after them) belong to a
  // character that runs past them: 0-3.
  static std::size_t OpenLength(const unsigned char* end) {
    if (end[-1] >= kLeastLead) return 1;
    if (end[-2] >= kWantsThird) return 2;
    if (end[-3] >= kWantsFourth) return 3;
    return 0;
  }

  // Where the 16 bytes `v` after `prev` (zero at a boundary) go wrong as
  // UTF-8, a character cut by their end left to the next: nonzero lanes.
  // `near` gathers where a hidden character may end.
  struct Utf8Tables {
    V first_high, first_low, second_high;
  };
  TIDY_TEXT16_STEP static V Wrong(const Utf8Tables& t, V v, V prev, V& near) {
    const V prev1 = O::Prev(prev, v, 1);
    const V prev2 = O::Prev(prev, v, 2);
    const V prev3 = O::Prev(prev, v, 3);
    const V flags = O::And(O::And(O::Lookup(t.first_high, O::High(prev1)), O::Lookup(t.first_low, O::Low(prev1))),
                           O::Lookup(t.second_high, O::High(v)));
    near = O::Or(near, NearHidden(v, prev));
    const V wanted = O::And(O::Or(O::SubSat(prev2, kWantsThird - 0x80), O::SubSat(prev3, kWantsFourth - 0x80)),
                            O::Splat(0x80));
    return O::Xor(wanted, flags);
  }

  // Where a hidden character may end: its first byte is there before.
  template <std::size_t F>
  TIDY_TEXT16_STEP static V NearForm(V v, V prev) {
    constexpr const HiddenForm& form = kHiddenForms.forms[F];
    return O::Eq(O::Prev(prev, v, form.length - 1), O::Splat(form.prefix[0]));
  }
  TIDY_TEXT16_STEP static V NearHidden(V v, V prev) {
    return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
      return (NearForm<F>(v, prev) | ...);
    }(std::make_index_sequence<kHiddenForms.count>{});
  }
  // Where one ends, at its last byte.
  template <std::size_t F>
  TIDY_TEXT16_STEP static V HiddenForm16(V v, V prev) {
    constexpr const HiddenForm& form = kHiddenForms.forms[F];
    V at = O::And(O::Within(v, form.last_low, form.last_high),
                  O::Eq(O::Prev(prev, v, form.length - 1), O::Splat(form.prefix[0])));
    if constexpr (form.length >= 3) {
      at = O::And(at, O::Eq(O::Prev(prev, v, form.length - 2), O::Splat(form.prefix[1])));
    }
    if constexpr (form.length >= 4) at = O::And(at, O::Eq(O::Prev(prev, v, 1), O::Splat(form.prefix[2])));
    return at;
  }
  TIDY_TEXT16_STEP static V Hidden(V v, V prev) {
    return [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
      return (HiddenForm16<F>(v, prev) | ...);
    }(std::make_index_sequence<kHiddenForms.count>{});
  }

  // Rough's judgement of 16 bytes at `p`: the bytes of characters that stay.
  struct RoughState {
    V covers;  // what the leads of the vector before cover past it: bit k, k + 1 on
    V pairs;   // its ESCs that make a pair with the byte after
  };
  TIDY_TEXT16_STEP V Utf8Kept(const unsigned char* p, V x0, RoughState& state) const;
  TIDY_TEXT16_STEP std::size_t Escapes(const unsigned char* p, V x0, RoughState& state) const;

  bool utf8_;
  bool escapes_;
  unsigned char fill_byte_;
  bool kept_below_16_;
  std::size_t kept_count_;
  V marks_;
  V kept_[kMaxKept];
  // The ASCII controls the plan keeps, for the look's walk.
  std::array<bool, 128> kept_ascii_{};
};

template <class O>
template <int kKept>
TIDY_TEXT16_TARGET std::size_t Text16<O>::LookWith(const StopBytes& stops, const unsigned char* bytes,
                                                   std::size_t count) const {
  const bool utf8 = utf8_, escapes = escapes_, any = stops.any;
  const Kept<kKept> kept = MakeKept<kKept>();
  const Utf8Tables tables{O::Table(kFirstHigh), O::Table(kFirstLow), O::Table(kSecondHigh)};
  const V esc = O::Splat(kOpener);
  const V stop_low = O::Table(stops.low), stop_high = O::Table(stops.high);
  const V lead_low = O::Table(stops.lead_low), lead_high = O::Table(stops.lead_high);
  const V pair_low = O::Table(stops.pair_low), pair_high = O::Table(stops.pair_high);
  const auto is_listed = [&](unsigned char b) { return any && (stops.low[b & 15] & stops.high[b >> 4]) != 0; };
  // Where a vector holds something else: its characters one at a time up
  // to the first that does not stay or stops, from `end` (a boundary).
  const auto walk = [&](std::size_t end, std::size_t limit) {
    while (end < limit) {
      const unsigned char lead = bytes[end];
      if (lead < 0x80) {
        const bool stays = (lead >= 0x20 && lead < 0x7F) || kept_ascii_[lead];
        if (!stays || is_listed(lead) || (escapes && lead == kOpener)) break;
        ++end;
        continue;
      }
      const LeadRow row = RowValueOf(lead);
      if (!utf8 || row.length == 0 || end + row.length > count) break;
      const unsigned char second = bytes[end + 1];
      if (second < row.second_low || second > row.second_high) break;
      std::int32_t value = (lead & (0x7F >> row.length)) << 6 | (second & 0x3F);
      std::size_t k = 2;
      for (; k < row.length && bytes[end + k] >= kTrailLow && bytes[end + k] <= kTrailHigh; ++k) {
        value = value << 6 | (bytes[end + k] & 0x3F);
      }
      if (k < row.length || IsHidden(value)) break;
      if (is_listed(lead) && (stops.after[lead & 0x3F] >> (second & 0x3F) & 1) != 0) break;
      end += row.length;
    }
    return end;
  };
  // ASCII four vectors a step where a test of what changes finds every stop.
  const bool wide_ascii = (!any || stops.stops_change) && !(escapes && kept_ascii_[kOpener]);
  V prev = O::Zero();
  std::size_t open = 0;  // bytes of a character the last step cut
  std::size_t at = 0;
  while (at + 17 <= count) {
    if (open == 0 && wide_ascii) {
      while (at + 65 <= count) {
        const V a = O::Load(bytes + at), b = O::Load(bytes + at + 16), c = O::Load(bytes + at + 32),
                d = O::Load(bytes + at + 48);
        const V worst = O::Worst(O::Worst(O::Rank(kept.Mark(a)), O::Rank(kept.Mark(b))),
                                 O::Worst(O::Rank(kept.Mark(c)), O::Rank(kept.Mark(d))));
        if (O::AnyUnprintable(worst)) break;
        prev = d;
        at += 64;
      }
      if (at + 17 > count) break;
    }
    const V v = O::Load(bytes + at);
    const V top = O::TopBit(v);
    V bad = O::AndNot(kept.Change(v), top);
    if (escapes) bad = O::Or(bad, O::Eq(v, esc));
    if (any) {
      // The byte after each, for the leads (the caller leaves one after 16).
      const V next = O::Load(bytes + at + 1);
      const V listed = O::And(O::Lookup(stop_low, O::Low(v)), O::Lookup(stop_high, O::High(v)));
      const V lead_class = O::And(O::Lookup(lead_low, O::Low(v)), O::Lookup(lead_high, O::High(v)));
      const V next_class = O::And(O::Lookup(pair_low, O::Low(next)), O::Lookup(pair_high, O::High(next)));
      bad = O::Or(bad, O::Or(O::AndNot(listed, top), O::And(lead_class, next_class)));
    }
    bool wrong = O::Any(bad);
    if (!wrong && utf8) {
      V near = O::Zero();
      wrong = O::Any(Wrong(tables, v, prev, near)) || (O::Any(near) && O::Any(Hidden(v, prev)));
    } else if (!wrong) {
      wrong = O::AnyHigh(v);
    }
    if (wrong) {
      // Past a vector that holds nothing that stops after all (a lead whose
      // class only may stop), the vectors go on from the boundary reached.
      const std::size_t end = walk(at - open, at + 16);
      if (end < at + 16 || end + 17 > count) return end;
      prev = O::Zero();
      open = 0;
      at = end;
      continue;
    }
    prev = v;
    open = utf8 ? OpenLength(bytes + at + 16) : 0;
    at += 16;
  }
  return at - open;
}

// Calm text: ASCII without ESC and, with "utf8", characters that stay; only
// controls change. Returns where it stopped, at a character boundary.
template <class O>
template <int kKept>
TIDY_TEXT16_TARGET std::size_t Text16<O>::Quiet(unsigned char* bytes, std::size_t at,
                                                std::size_t count) const {
  // In registers: the stores through `bytes` could alias the members.
  const bool utf8 = utf8_, escapes = escapes_;
  const V fill = O::Splat(fill_byte_);
  const Kept<kKept> kept = MakeKept<kKept>();
  const Utf8Tables tables{O::Table(kFirstHigh), O::Table(kFirstLow), O::Table(kSecondHigh)};
  const V esc = O::Splat(kOpener);
  const auto any_esc = [&](V a, V b, V c, V d) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
    return O::Any(O::Or(O::Or(O::Eq(a, esc), O::Eq(b, esc)), O::Or(O::Eq(c, esc), O::Eq(d, esc))));
  };
  V prev = O::Zero();
  std::size_t open = 0;  // bytes of a character the last step cut
  while (at + 64 <= count) {
    unsigned char* const p = bytes + at;
    const V a = O::Load(p), b = O::Load(p + 16), c = O::Load(p + 32), d = O::Load(p + 48);
    const V ya = kept.Mark(a), yb = kept.Mark(b), yc = kept.Mark(c), yd = kept.Mark(d);
    const V ra = O::Rank(ya), rb = O::Rank(yb), rc = O::Rank(yc), rd = O::Rank(yd);
    if (open == 0 && !O::AnyUnprintable(O::Worst(O::Worst(ra, rb), O::Worst(rc, rd)))) {
      prev = d;
      at += 64;
      continue;
    }
    if (open == 0 && !O::AnyHigh(O::Or(O::Or(a, b), O::Or(c, d)))) {
      if (escapes && any_esc(a, b, c, d)) break;
      O::Store(p, O::Select(O::Unprintable(ra), fill, a));
      O::Store(p + 16, O::Select(O::Unprintable(rb), fill, b));
      O::Store(p + 32, O::Select(O::Unprintable(rc), fill, c));
      O::Store(p + 48, O::Select(O::Unprintable(rd), fill, d));
      prev = d;
      at += 64;
      continue;
    }
    if (!utf8) break;
    V near = O::Zero();
    const V wrong = O::Or(O::Or(Wrong(tables, a, prev, near), Wrong(tables, b, a, near)),
                          O::Or(Wrong(tables, c, b, near), Wrong(tables, d, c, near)));
    if (O::Any(wrong)) break;
    if (O::Any(near) && O::Any(O::Or(O::Or(Hidden(a, prev), Hidden(b, a)), O::Or(Hidden(c, b), Hidden(d, c))))) {
      break;
    }
    const V xa = O::AsciiChange(ya, ra, a), xb = O::AsciiChange(yb, rb, b), xc = O::AsciiChange(yc, rc, c),
            xd = O::AsciiChange(yd, rd, d);
    // Read before the stores: a fill above 127 is no lead.
    const std::size_t next_open = OpenLength(p + 64);
    if (O::AnySelected(O::Or(O::Or(xa, xb), O::Or(xc, xd)))) {
      if (escapes && any_esc(a, b, c, d)) break;
      O::Store(p, O::Select(xa, fill, a));
      O::Store(p + 16, O::Select(xb, fill, b));
      O::Store(p + 32, O::Select(xc, fill, c));
      O::Store(p + 48, O::Select(xd, fill, d));
    }
    prev = d;
    open = next_open;
    at += 64;
  }
  // A character the last step cut starts where the next way begins.
  return at - open;
}

// ASCII dense with control sequences ESC [ parameters final: each 64 bytes
// classified once, as the 64 after the step and then as its own; the carry
// of each start through its run of parameters ends at the byte after them,
// which must be a final. Stops before anything else (a byte above 127,
// another form, a sequence that runs past the 64 after), and after two
// steps without a sequence.
template <class O>
template <int kKept>
TIDY_TEXT16_TARGET std::size_t Text16<O>::Sequences(unsigned char* bytes, std::size_t at,
                                                    std::size_t count) const {
  const V fill = O::Splat(fill_byte_);
  const Kept<kKept> kept = MakeKept<kKept>();
  const V esc = O::Splat(kOpener), opener = O::Splat(kCsiOpener);
  struct Classes {
    bool other;  // a byte above 127, or ESC before anything but the opener
    std::uint64_t starts, parameters, finals;
  };
  // Reads one byte past the 64.
  const auto classify = [&](const unsigned char* q) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
    V x[4], m[4];
    Classes k{};
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) x[i] = O::Load(q + 16 * i);
    V other = O::Or(O::Or(x[0], x[1]), O::Or(x[2], x[3]));
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const V escs = O::Eq(x[i], esc);
      m[i] = O::And(escs, O::Eq(O::Load(q + 16 * i + 1), opener));
      other = O::Or(other, O::AndNot(escs, m[i]));
    }
    k.other = O::AnyHigh(other);
    k.starts = O::Bits64(m);
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) m[i] = O::Within(x[i], kCsiParameters.low, kCsiParameters.high);
    k.parameters = O::Bits64(m);
    #pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) m[i] = O::Within(x[i], kCsiFinals.low, kCsiFinals.high);
    k.finals = O::Bits64(m);
    return k;
  };
  std::uint64_t carry = 0;  // the bytes of the step that end a sequence begun before
  int without = 0;
  // Not worth the classes where the first step holds a byte above 127.
  if (at + 129 <= count) {
    const unsigned char* const p = bytes + at;
    if (O::AnyHigh(O::Or(O::Or(O::Load(p), O::Load(p + 16)), O::Or(O::Load(p + 32), O::Load(p + 48))))) return at;
  }
  if (at + 129 <= count) {
    Classes v = classify(bytes + at);
    while (at + 129 <= count) {
      unsigned char* const p = bytes + at;
      const Classes w = classify(p + 64);
      if (v.other) break;
      // One added at the third byte of each: no two carries meet, as no
      // parameter is ESC.
      std::uint64_t sum_low = 0, sum_high = 0;
      const bool through = __builtin_add_overflow(v.parameters, v.starts << 2, &sum_low);
      if (__builtin_add_overflow(w.parameters, (v.starts >> 62) + through, &sum_high)) break;
      const std::uint64_t ends_low = sum_low & ~v.parameters;
      const std::uint64_t ends_high = sum_high & ~w.parameters;
      if (((ends_low & ~v.finals) | (ends_high & ~w.finals)) != 0) break;
      // From each start to its end: (ends << 1) - starts at 128 bits.
      const V covered = O::FromBits(((ends_low << 1) - v.starts) | carry);
      carry = (ends_high << 1 | ends_low >> 63) - ((ends_low << 1) < v.starts);
      #pragma GCC unroll 4
      for (int i = 0; i < 4; ++i) {
        const V x = O::Load(p + 16 * i);
        O::Store(p + 16 * i, O::Select(O::Or(kept.Change(x), O::Spread(covered, i)), fill, x));
      }
      without = v.starts != 0 ? 0 : without + 1;
      v = w;
      at += 64;
      if (without == 2) break;
    }
  }
  // The end of a sequence carried into the next step: replaced and passed.
  for (std::uint64_t b = carry; b != 0; b &= b - 1) bytes[at + static_cast<std::size_t>(__builtin_ctzll(b))] = fill_byte_;
  if (carry != 0) at += 64 - static_cast<std::size_t>(__builtin_clzll(carry));
  return at;
}

// Of the 16 bytes at `p` (`x0`), those that a character that stays covers:
// each lead judged with the three bytes after it, by the lookups of
// kLeadTables and the tests of the hidden forms of three bytes.
template <class O>
TIDY_TEXT16_STEP typename O::V Text16<O>::Utf8Kept(const unsigned char* p, V x0, RoughState& state) const {
  const V x1 = O::Load(p + 1), x2 = O::Load(p + 2), x3 = O::Load(p + 3);
  // Bit 0 for the byte after, bit 1 for the next, bit 2 up for the third.
  const V have = O::BitSelect(O::Splat(1), O::Continuation(x1),
                              O::BitSelect(O::Splat(2), O::Continuation(x2), O::Continuation(x3)));
  const V high0 = O::High(x0);
  const V needs = O::Lookup(O::Table(kLeadTables.needs), high0);
  V bad = O::Or(O::And(O::And(O::Lookup(O::Table(kLeadTables.lead_high), high0),
                              O::Lookup(O::Table(kLeadTables.lead_low), O::Low(x0))),
                       O::Lookup(O::Table(kLeadTables.second_high), O::High(x1))),
                O::AndNot(needs, have));
  if constexpr (kLongHiddenLeadCount != 0) {
    const V lead = O::Eq(x0, O::Splat(kLongHiddenLead));
    if (O::Any(lead)) {
      const V xs[4] = {x0, x1, x2, x3};
      [&]<std::size_t... F>(std::index_sequence<F...>) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
        const auto form_at = [&](const HiddenForm& form) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
          if (form.length < 3) return O::Zero();
          V at = O::Within(xs[form.length - 1], form.last_low, form.last_high);
          for (std::size_t k = 0; k + 1 < form.length; ++k) at = O::And(at, O::Eq(xs[k], O::Splat(form.prefix[k])));
          return at;
        };
        bad = O::Or(bad, (form_at(kHiddenForms.forms[F]) | ...));
      }(std::make_index_sequence<kHiddenForms.count>{});
    }
  }
  const V cover = O::AndNot(needs, O::NonZero(bad));
  // A byte stays where a lead that stays covers it: itself, or one 1, 2 or
  // 3 places before whose cover has bit 0, 1 or 2.
  const V before =
      O::BitSelect(O::Splat(1), O::Prev(state.covers, cover, 1),
                   O::BitSelect(O::Splat(2), O::Prev(state.covers, cover, 2), O::Prev(state.covers, cover, 3)));
  state.covers = cover;
  return O::TestAny(O::Or(cover, before), 7);
}

// ESCs of the 16 bytes at `p` (`x0`): those before a final make a pair,
// whose final `state.pairs` marks; returns the first before a byte that
// makes a longer sequence, or 16.
template <class O>
TIDY_TEXT16_STEP std::size_t Text16<O>::Escapes(const unsigned char* p, V x0, RoughState& state) const {
  const V escs = O::Eq(x0, O::Splat(kOpener));
  if (!O::Any(escs)) return 16;
  const V x1 = O::Load(p + 1);
  const auto in = [&](const NibbleSet& set) TIDY_TEXT16_TARGET __attribute__((always_inline)) {
    return O::NonZero(O::And(O::Lookup(O::Table(set.low), O::Low(x1)), O::Lookup(O::Table(set.high), O::High(x1))));
  };
  state.pairs = O::And(escs, in(kEscapeFinalNibbles));
  const V stops = O::And(escs, in(kStopAfterEscapeNibbles));
  return O::Any(stops) ? O::FirstSet(stops) : 16;
}

// Anything between sequences, 16 bytes a step. Stops before ESC that opens
// a longer sequence and after four vectors in a row with nothing to replace,
// at a character boundary.
template <class O>
template <int kKept>
TIDY_TEXT16_TARGET std::size_t Text16<O>::Rough(unsigned char* bytes, std::size_t at, std::size_t count) const {
  const V fill = O::Splat(fill_byte_);
  const Kept<kKept> kept = MakeKept<kKept>();
  const bool utf8 = utf8_, escapes = escapes_;
  RoughState state{O::Zero(), O::Zero()};
  int calm = 0;
  while (at + 19 <= count) {
    unsigned char* const p = bytes + at;
    const V x0 = O::Load(p);
    const V last_pairs = state.pairs;
    state.pairs = O::Zero();
    V replace = kept.Change(x0);
    // With "utf8", not what a character that stays covers.
    if (utf8) replace = O::AndNot(replace, Utf8Kept(p, x0, state));
    const std::size_t length = escapes ? Escapes(p, x0, state) : 16;
    replace = O::Or(replace, O::Prev(last_pairs, state.pairs, 1));
    if (length < 16) {
      O::Store(p, O::Select(O::And(replace, O::Below(length)), fill, x0));
      return at + length;
    }
    O::Store(p, O::Select(replace, fill, x0));
    at += 16;
    calm = O::Any(replace) ? 0 : calm + 1;
    if (calm == 4) break;
  }
  // A pair the last vector cut: its final follows.
  if (O::Any(O::And(state.pairs, O::Lane15()))) {
    bytes[at] = fill_byte_;
    return at + 1;
  }
  // A character that stays, cut by the last vector: judged again whole.
  if (utf8) {
    unsigned char covers[16];
    O::Store(covers, state.covers);
    if (covers[15] != 0) return at - 1;
    if ((covers[14] & 2) != 0) return at - 2;
    if ((covers[13] & 4) != 0) return at - 3;
  }
  return at;
}

}  // namespace tidy::text::v16
