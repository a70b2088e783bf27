// The plain machine's general path: the rules of utf8 and escapes as in
// machine.cpp, one unit at a time, and on top of them safe (the filter of
// safe_rules.h over the characters that stay), keep_sgr, drop and the
// findings of -check. Each unit is kept or replaced through a Sink, which
// either writes the copy or hands the bytes to a CheckReport.
#include <algorithm>
#include <cstring>

#include "textmachine/machine.h"
#include "textmachine/unicode_lookup.h"

namespace tidy {

using text::Action;
using text::State;

namespace {

constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kUnderscore = '_';

}  // namespace

// Where the verdicts go, in input order: kept bytes are gathered into runs.
struct TextMachine::Sink {
  const unsigned char* in = nullptr;
  unsigned char* out = nullptr;  // the copy, or none for a report
  CheckReport* report = nullptr;
  bool drop = false;
  std::size_t produced = 0;
  std::size_t kept_from = 0;
  std::size_t kept_to = 0;
  // The LF bytes of the kept run, for the report, while each part of it
  // came with their number.
  static constexpr std::uint64_t kUncounted = ~std::uint64_t{0};
  std::uint64_t kept_lines = 0;

  void Keep(std::size_t at, std::size_t count, std::uint64_t lines = kUncounted) {
    if (kept_to != at || kept_to == kept_from) {
      Flush();
      kept_from = at;
      kept_lines = 0;
    }
    kept_to = at + count;
    kept_lines = kept_lines == kUncounted || lines == kUncounted ? kUncounted : kept_lines + lines;
  }
  void Flush() {
    const std::size_t count = kept_to - kept_from;
    if (count == 0) return;
    if (report != nullptr) {
      if (kept_lines == kUncounted) {
        report->Kept(in + kept_from, count);
      } else {
        report->Kept(in + kept_from, count, kept_lines);
      }
    } else {
      if (out + produced != in + kept_from) std::memmove(out + produced, in + kept_from, count);
      produced += count;
    }
    kept_from = kept_to = 0;
  }
  // `with` holds what the `count` bytes from `at` become.
  void Replace(std::size_t at, std::size_t count, FindingClass cls, bool opens,
               const unsigned char* with) {
    Flush();
    if (report != nullptr) {
      report->Replaced(in + at, count, cls, opens);
      return;
    }
    if (drop) return;
    std::memcpy(out + produced, with, count);
    produced += count;
  }
  // The same, each byte becoming what `table` says.
  void ReplaceBy(std::size_t at, std::size_t count, FindingClass cls, bool opens,
                 const TranslationTable& table) {
    Flush();
    if (report != nullptr) {
      report->Replaced(in + at, count, cls, opens);
      return;
    }
    if (drop) return;
    for (std::size_t k = 0; k < count; ++k) out[produced + k] = table[in[at + k]];
    produced += count;
  }
};

namespace {

// The (lead, second byte) pairs that begin a character safe may replace or
// hold, above U+007F: made once from the character table.
class SafeStarts {
 public:
  SafeStarts() {
    for (const unicode::CharRange& range : unicode::kCharRanges) {
      if (KeptAnywhere(range.cls) || range.last < 0x80) continue;
      for (char32_t point = std::max<char32_t>(range.first, 0x80); point <= range.last; ++point) {
        unsigned char bytes[4];
        Encode(point, bytes);
        bits_[bytes[0] & 0x3F] |= std::uint64_t{1} << (bytes[1] & 0x3F);
      }
    }
  }
  // Whether some character led by `lead` may be acted on.
  bool AnyAfter(unsigned char lead) const { return lead >= 0xC0 && bits_[lead & 0x3F] != 0; }
  // Whether a character led by `lead` and `second` may be acted on.
  bool Has(unsigned char lead, unsigned char second) const {
    return (bits_[lead & 0x3F] >> (second & 0x3F) & 1) != 0;
  }
  // The second bytes (their low 6 bits) of those, for a lead.
  std::uint64_t AfterBits(unsigned char lead) const { return bits_[lead & 0x3F]; }
  static void Encode(char32_t point, unsigned char* bytes) {
    if (point < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | point >> 6);
      bytes[1] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | point >> 12);
      bytes[1] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3F));
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | point >> 18);
      bytes[1] = static_cast<unsigned char>(0x80 | (point >> 12 & 0x3F));
    }
  }

 private:
  std::array<std::uint64_t, 64> bits_{};  // by the lead's low 6 bits: leads C0-FF
};

const SafeStarts& TheSafeStarts() {
  static const SafeStarts starts;
  return starts;
}

}  // namespace

bool SafeMayAct(unsigned char lead, unsigned char second) {
  return TheSafeStarts().Has(lead, second);
}

void TextMachine::Prepare() {
  bool calm = setup_.part[text::kOpener] != text::kOpener;
  for (std::size_t value = 0; value < 256; ++value) {
    stays_[value] = setup_.plan.table[value] == value;
    // Calm tells kept bytes by their staying: with utf8 no byte above 127
    // may stay as it is when replaced.
    if (setup_.rules.utf8 && value >= 0x80 && stays_[value]) calm = false;
  }
  if (setup_.rules.drop && stays_[kBackspace]) calm = false;
  base_setup_ = setup_;
  base_setup_.rules.safe = base_setup_.rules.keep_sgr = base_setup_.rules.drop = false;
  base_level_ = calm ? TextLevelFor(isa_, base_setup_) : nullptr;
  PrepareDrop();
  for (std::size_t value = 0; value < 128; ++value) {
    // TAB and LF the filter keeps wherever they stand too; within a run
    // nothing is held that they could settle.
    quiet_[value] = stays_[value] && value != text::kOpener &&
                    (KeptAnywhere(unicode::ClassOf(static_cast<char32_t>(value))) ||
                     value == '\t' || value == '\n');
  }
  quiet_[kBackspace] = false;
  if (setup_.rules.safe) {
    const SafeStarts& starts = TheSafeStarts();
    for (std::size_t value = 0; value < 256; ++value) {
      const auto byte = static_cast<unsigned char>(value);
      const bool lead = byte >= 0xC0;
      stops_[value] = byte < 0x80 ? !quiet_[value]
                                  : lead && (starts.AnyAfter(byte) || text::RowOf(byte) == nullptr);
    }
  }
  PrepareLook();
}

void TextMachine::PrepareLeadClasses() {
  // The leads of most characters kept anywhere get a class of their own,
  // which tells their pairs exactly: a vector of text in their scripts needs
  // no question. The rest ask.
  const SafeStarts& starts = TheSafeStarts();
  std::array<std::uint32_t, 64> kept_under{};
  for (const unicode::CharRange& range : unicode::kCharRanges) {
    if (!KeptAnywhere(range.cls) || range.last < 0x80) continue;
    // The range a lead at a time: each lead covers 64, 4096 or 0x40000
    // code points.
    for (char32_t point = std::max<char32_t>(range.first, 0x80); point <= range.last;) {
      const char32_t span = point < 0x800 ? 0x3F : point < 0x10000 ? 0xFFF : 0x3FFFF;
      const char32_t end = std::min<char32_t>(point | span, range.last);
      unsigned char bytes[4];
      SafeStarts::Encode(point, bytes);
      kept_under[bytes[0] & 0x3F] += static_cast<std::uint32_t>(end - point + 1);
      point = end + 1;
    }
  }
  std::array<unsigned char, 64> leads{};
  std::size_t lead_count = 0;
  for (std::size_t low = 0; low < 64; ++low) {
    if (starts.AnyAfter(static_cast<unsigned char>(0xC0 | low))) leads[lead_count++] = static_cast<unsigned char>(low);
  }
  std::stable_sort(leads.begin(), leads.begin() + static_cast<std::ptrdiff_t>(lead_count),
                   [&](unsigned char a, unsigned char b) { return kept_under[a] > kept_under[b]; });
  // Eight classes: as many leads of their own as leave one class for each
  // high half of the leads that ask. Within a high half a low half tells a
  // lead, so no lead takes another's class.
  const auto asking_halves = [&](std::size_t own) {
    unsigned halves = 0;
    for (std::size_t k = own; k < lead_count; ++k) halves |= 1u << (leads[k] >> 4);
    return static_cast<std::size_t>(__builtin_popcount(halves));
  };
  std::size_t own_classes = std::min<std::size_t>(lead_count, 8);
  while (own_classes + asking_halves(own_classes) > 8) --own_classes;
  std::array<unsigned char, 4> ask_of_half{};
  std::size_t next_class = own_classes;
  for (std::size_t k = 0; k < lead_count; ++k) {
    const auto lead = static_cast<unsigned char>(0xC0 | leads[k]);
    unsigned char cls = 0;
    if (k < own_classes) {
      cls = static_cast<unsigned char>(1u << k);
    } else {
      unsigned char& ask = ask_of_half[leads[k] >> 4];
      if (ask == 0) ask = static_cast<unsigned char>(1u << next_class++);
      cls = ask;
      kept_stops_.ask_classes = static_cast<unsigned char>(kept_stops_.ask_classes | cls);
    }
    kept_stops_.lead_low[lead & 15] = static_cast<unsigned char>(kept_stops_.lead_low[lead & 15] | cls);
    kept_stops_.lead_high[lead >> 4] = static_cast<unsigned char>(kept_stops_.lead_high[lead >> 4] | cls);
  }
  // The second bytes of a class are the halves of those after its lead;
  // those that ask meet any.
  for (std::size_t half = 0; half < 16; ++half) {
    kept_stops_.pair_low[half] = kept_stops_.pair_high[half] = kept_stops_.ask_classes;
  }
  for (std::size_t k = 0; k < own_classes; ++k) {
    const std::uint64_t after = starts.AfterBits(static_cast<unsigned char>(0xC0 | leads[k]));
    for (std::size_t second = 0; second < 64; ++second) {
      if ((after >> second & 1) == 0) continue;
      const std::size_t byte = 0x80 | second;
      kept_stops_.pair_low[byte & 15] = static_cast<unsigned char>(kept_stops_.pair_low[byte & 15] | 1u << k);
      kept_stops_.pair_high[byte >> 4] = static_cast<unsigned char>(kept_stops_.pair_high[byte >> 4] | 1u << k);
    }
  }
}

void TextMachine::PrepareLook() {
  kept_level_ = nullptr;
  kept_stops_ = text::StopBytes{};
  // Where the other rules may act: safe's stops (an ill-formed lead needs
  // none, the look keeps no such byte), and the backspace of an overstrike.
  std::array<bool, 256> stop{};
  if (setup_.rules.safe) {
    const SafeStarts& starts = TheSafeStarts();
    for (std::size_t value = 0; value < 256; ++value) {
      const auto byte = static_cast<unsigned char>(value);
      stop[value] = byte < 0x80 ? stops_[value] : starts.AnyAfter(byte);
      if (byte >= 0xC0) kept_stops_.after[value & 0x3F] = starts.AfterBits(byte);
    }
  }
  if (setup_.rules.drop) stop[kBackspace] = true;
  // Each high half with stops gets a bit, shared by halves with the same
  // low halves; eight at most fit.
  std::array<std::uint16_t, 8> rows{};
  std::size_t row_count = 0;
  for (std::size_t high = 0; high < 16; ++high) {
    std::uint16_t row = 0;
    for (std::size_t low = 0; low < 16; ++low) {
      if (stop[high * 16 + low]) row = static_cast<std::uint16_t>(row | 1u << low);
    }
    if (row == 0) continue;
    std::size_t k = 0;
    while (k < row_count && rows[k] != row) ++k;
    if (k == row_count) {
      if (row_count == rows.size()) return;
      rows[row_count++] = row;
    }
    kept_stops_.high[high] = static_cast<unsigned char>(1u << k);
    for (std::size_t low = 0; low < 16; ++low) {
      if ((row >> low & 1) != 0) {
        kept_stops_.low[low] = static_cast<unsigned char>(kept_stops_.low[low] | 1u << k);
      }
    }
  }
  kept_stops_.any = row_count > 0;
  // Every character utf8 replaces begins with a pair that stops.
  kept_stops_.hidden_stop = setup_.rules.safe;
  for (std::size_t f = 0; f < text::kHiddenForms.count; ++f) {
    const text::HiddenForm& form = text::kHiddenForms.forms[f];
    for (unsigned last = form.last_low; last <= form.last_high; ++last) {
      const unsigned char second = form.length == 2 ? static_cast<unsigned char>(last) : form.prefix[1];
      if (!TheSafeStarts().Has(form.prefix[0], second)) kept_stops_.hidden_stop = false;
    }
  }
  kept_stops_.all_changing = true;
  kept_stops_.stops_change = true;
  for (std::size_t value = 0; value < 128; ++value) {
    const bool changes = !stays_[value] || (setup_.rules.escapes && value == text::kOpener);
    if (changes && !stop[value]) kept_stops_.all_changing = false;
    if (stop[value] && stays_[value]) kept_stops_.stops_change = false;
  }
  if (setup_.rules.safe) PrepareLeadClasses();
  kept_level_ = TextKeptFor(isa_, base_setup_);
}

bool TextMachine::StaysAlone(const unsigned char* bytes, Unit unit) const {
  if (unit.value < 0) return false;
  if (unit.length > 1) return !text::IsHidden(unit.value);
  return stays_[bytes[0]];
}

FindingClass TextMachine::ClassReplaced(const unsigned char* bytes, Unit unit) const {
  if (unit.value < 0) return FindingClass::kIllFormed;
  if (unit.length > 1) {
    switch (unicode::ClassOf(static_cast<char32_t>(unit.value))) {
      case unicode::CharClass::kC1: return FindingClass::kC1;
      case unicode::CharClass::kSeparator: return FindingClass::kSeparator;
      default: return FindingClass::kBidi;
    }
  }
  const unsigned char byte = bytes[0];
  if (byte < 0x80) return FindingClass::kControl;
  return byte < 0xA0 ? FindingClass::kC1 : FindingClass::kNonAscii;
}

void TextMachine::EmitAlone(Sink& sink, std::size_t at, Unit unit, bool replace,
                            FindingClass cls, bool by_safe) {
  if (!replace) return sink.Keep(at, unit.length, unit.length == 1 && sink.in[at] == '\n' ? 1 : 0);
  unsigned char with[4];
  const std::size_t length = std::min<std::size_t>(unit.length, sizeof with);
  for (std::size_t k = 0; k < length; ++k) {
    const unsigned char byte = sink.in[at + k];
    // A character the plan would keep, such as a bare CR, still changes.
    with[k] = by_safe ? setup_.part[byte] : setup_.plan.table[byte];
  }
  sink.Replace(at, length, cls, false, with);
}

void TextMachine::Settle(Sink& sink, const SafeStep& step) {
  const std::uint32_t released = std::min(step.released, held_count_);
  for (std::uint32_t k = 0; k < released; ++k) {
    const Unit unit{held_[k].length, 0};
    EmitAlone(sink, held_[k].offset, unit, step.released_verdict.replace,
              step.released_verdict.cls, true);
  }
  std::copy(held_.begin() + released, held_.begin() + held_count_, held_.begin());
  held_count_ -= released;
}

TextMachine::Decided TextMachine::SgrAt(const unsigned char* bytes, std::size_t count,
                                        bool final, std::size_t& length) const {
  const std::size_t reach = std::min(count, kMaxSgrBytes);
  if (reach >= 2 && bytes[1] != text::kCsiOpener) return Decided::kNo;
  for (std::size_t at = 2; at < reach; ++at) {
    const unsigned char byte = bytes[at];
    if (byte == text::kSgrFinal) {
      length = at + 1;
      return Decided::kYes;
    }
    if (byte < text::kSgrParameters.low || byte > text::kSgrParameters.high) return Decided::kNo;
  }
  // Past the bound, or at the end of the input, it is no SGR we keep.
  return reach == kMaxSgrBytes || final ? Decided::kNo : Decided::kUndecided;
}

TextMachine::Decided TextMachine::OverstrikeAt(const unsigned char* bytes, std::size_t count,
                                               bool final, std::size_t& length) const {
  const Unit struck = NextUnit(bytes, count, final);
  if (struck.length == 0) return Decided::kUndecided;
  if (!StaysAlone(bytes, struck)) return Decided::kNo;
  if (struck.length >= count) return final ? Decided::kNo : Decided::kUndecided;
  if (bytes[struck.length] != kBackspace) return Decided::kNo;
  const std::size_t next_at = struck.length + 1;
  if (next_at >= count) return final ? Decided::kNo : Decided::kUndecided;
  const Unit next = NextUnit(bytes + next_at, count - next_at, final);
  if (next.length == 0) return Decided::kUndecided;
  const bool shown = StaysAlone(bytes + next_at, next) &&
                     (next.length > 1 || bytes[next_at] >= 0x20) && bytes[next_at] != 0x7F;
  const bool same = next.length == struck.length &&
                    std::memcmp(bytes, bytes + next_at, struck.length) == 0;
  const bool underline = struck.length == 1 && bytes[0] == kUnderscore;
  if (!shown || !(same || underline)) return Decided::kNo;
  length = next_at;
  return Decided::kYes;
}

std::size_t TextMachine::Opener(Sink& sink, const unsigned char* in, std::size_t at,
                                std::size_t count, bool final) {
  std::size_t sgr = 0;
  const Decided kept = setup_.rules.keep_sgr ? SgrAt(in + at, count - at, final, sgr)
                                             : Decided::kNo;
  if (kept == Decided::kUndecided) return 0;
  if (setup_.rules.safe) Settle(sink, filter_.FeedReplaced(FindingClass::kEscape));
  if (kept == Decided::kYes) {
    sink.Keep(at, sgr);
    return sgr;
  }
  const std::size_t csi = WholeCsi(in + at, count - at);
  if (csi > 0) {
    sink.ReplaceBy(at, csi, FindingClass::kEscape, true, setup_.part);
    return csi;
  }
  state_ = text::Next(State::kGround, text::ByteClass::kEsc).next;
  const unsigned char with = setup_.part[in[at]];
  sink.Replace(at, 1, FindingClass::kEscape, true, &with);
  return 1;
}

std::size_t TextMachine::WholeCsi(const unsigned char* bytes, std::size_t count) {
  // Short ones only: a longer one goes through the grammar a byte at a time.
  const std::size_t reach = std::min<std::size_t>(count, 64);
  if (reach < 3 || bytes[1] != text::kCsiOpener) return 0;
  for (std::size_t at = 2; at < reach; ++at) {
    const unsigned char byte = bytes[at];
    if (byte >= text::kCsiParameters.low && byte <= text::kCsiParameters.high) continue;
    return byte >= text::kCsiFinals.low && byte <= text::kCsiFinals.high ? at + 1 : 0;
  }
  return 0;
}

std::size_t TextMachine::QuietRun(Sink& sink, const unsigned char* in, std::size_t at,
                                  std::size_t count) {
  std::size_t end = at;
  while (end < count && in[end] < 0x80 && quiet_[in[end]]) ++end;
  // The last may be struck over, also by a backspace the next input begins with.
  if (setup_.rules.drop && end > at && (end == count || in[end] == kBackspace)) --end;
  if (end < at + 3) return 0;
  // The filter remembers of such a run only its first and its last.
  Settle(sink, filter_.Feed(in[at]));
  Settle(sink, filter_.Feed(in[end - 1]));
  sink.Keep(at, end - at);
  return end - at;
}

namespace {

// Whether all eight bytes of `word` are printable ASCII, 0x20-0x7E.
constexpr bool Printable(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kTops = 0x8080808080808080u;
  const std::uint64_t below = (word - kOnes * 0x20) & ~word;
  const std::uint64_t del = word ^ (kOnes * 0x7F);
  const std::uint64_t is_del = (del - kOnes) & ~del;
  return ((word | below | is_del) & kTops) == 0;
}

}  // namespace

std::size_t TextMachine::SafeCalm(const unsigned char* bytes, std::size_t from,
                                  std::size_t count) const {
  const SafeStarts& starts = TheSafeStarts();
  // Bytes of a kept stretch are whole characters: only a byte that stops
  // (an ASCII byte the filter may act on, or a lead with such a pair) needs
  // a look at the byte after it.
  std::size_t at = from;
  for (;;) {
    for (std::uint64_t word; at + 8 <= count; at += 8) {
      std::memcpy(&word, bytes + at, 8);
      if (!Printable(word)) break;
    }
    while (at < count && !stops_[bytes[at]]) ++at;
    if (at >= count) break;
    const unsigned char byte = bytes[at];
    if (byte < 0x80 || at + 1 >= count || starts.Has(byte, bytes[at + 1])) break;
    ++at;
  }
  return at;
}

namespace {

// How many bytes `a` and `b` share from the start, of at most `count`.
std::size_t SameBytes(const unsigned char* a, const unsigned char* b, std::size_t count) {
  std::size_t at = 0;
  for (; at + 8 <= count; at += 8) {
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x != y) break;
  }
  while (at < count && a[at] == b[at]) ++at;
  return at;
}

}  // namespace

std::size_t TextMachine::QuietAscii(const unsigned char* bytes, std::size_t count) const {
  std::size_t at = 0;
  while (at < count) {
    for (; at + 8 <= count; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at, 8);
      if (!Printable(word)) break;
    }
    if (at >= count || bytes[at] >= 0x80 || !quiet_[bytes[at]]) break;
    ++at;
  }
  return at;
}

std::size_t TextMachine::Calm(Sink& sink, const unsigned char* in, std::size_t at,
                              std::size_t count) {
  static_assert(text::kOpener < 0x20, "ESC stops a printable word");
  // ASCII the plan keeps, without the level (a call costs more for a short
  // stretch); past it, or at UTF-8, the level's look, or else its way
  // through text on a scratch copy.
  const std::size_t short_stretch = kept_level_ != nullptr ? 32 : 128;
  std::size_t kept = QuietAscii(in + at, std::min(count - at, short_stretch));
  const std::size_t ascii = kept;
  // For a report, the LF bytes: of the short stretch here, of the rest by
  // the look where it counts them.
  std::uint64_t lines = kept_level_ != nullptr ? 0 : Sink::kUncounted;
  if (sink.report != nullptr && kept_level_ != nullptr) {
    for (std::size_t k = at; k < at + kept; ++k) lines += in[k] == '\n' ? 1 : 0;
  }
  if (at + kept < count && (kept == short_stretch || (setup_.rules.utf8 && in[at + kept] >= 0x80))) {
    const std::size_t from = at + kept;
    if (kept_level_ != nullptr) {
      std::uint64_t looked = Sink::kUncounted;  // as a level that does not count leaves it
      kept += kept_level_(base_setup_, kept_stops_, in + from, count - from,
                          sink.report != nullptr ? &looked : nullptr);
      lines = looked == Sink::kUncounted ? Sink::kUncounted : lines + looked;
    } else {
      unsigned char scratch[4096];
      const std::size_t length = std::min({count - from, calm_length_, sizeof scratch});
      std::memcpy(scratch, in + from, length);
      const std::size_t cleaned = base_level_(base_setup_, scratch, length);
      const std::size_t same = SameBytes(scratch, in + from, cleaned);
      calm_length_ = std::clamp<std::size_t>(2 * same, 64, sizeof scratch);
      kept += same;
    }
  }
  if (kept == 0) return 0;
  if (setup_.rules.drop && (at + kept == count || in[at + kept] == kBackspace)) {
    lines = Sink::kUncounted;
    // The character before may be struck over (also by a backspace the
    // next input begins with): the machine judges it.
    --kept;
    while (kept > 0 && (in[at + kept] & 0xC0) == 0x80) --kept;
  }
  if (setup_.rules.safe) {
    // The look stopped where the filter may act; the copy did not.
    if (kept_level_ == nullptr) kept = SafeCalm(in + at, std::min(ascii, kept), kept);
    if (kept > 0) {
      // Nothing is held, and characters kept anywhere are neither held nor
      // release anything: of the stretch the filter needs its ends.
      std::size_t last = kept - 1;
      while (last > 0 && (in[at + last] & 0xC0) == 0x80) --last;
      (void)filter_.Feed(static_cast<char32_t>(NextUnit(in + at, kept, true).value));
      if (last > 0) {
        (void)filter_.Feed(static_cast<char32_t>(NextUnit(in + at + last, kept - last, true).value));
      }
    }
  }
  if (kept > 0) sink.Keep(at, kept, lines);
  return kept;
}

std::size_t TextMachine::GroundUnit(Sink& sink, const unsigned char* in, std::size_t at,
                                    std::size_t count, bool final) {
  if (setup_.rules.escapes && in[at] == text::kOpener) return Opener(sink, in, at, count, final);
  if (setup_.rules.drop && sink.report == nullptr) {
    std::size_t struck = 0;
    const Decided overstrike = OverstrikeAt(in + at, count - at, final, struck);
    if (overstrike == Decided::kUndecided) return 0;
    if (overstrike == Decided::kYes) return struck;  // dropped: the next character shows
  }
  if (setup_.rules.safe && held_count_ == 0 && in[at] < 0x80) {
    const std::size_t quiet = QuietRun(sink, in, at, count);
    if (quiet > 0) return quiet;
  }
  const Unit unit = NextUnit(in + at, count - at, final);
  if (unit.length == 0) return 0;
  const bool stays = StaysAlone(in + at, unit);
  const FindingClass cls = stays ? FindingClass::kControl : ClassReplaced(in + at, unit);
  if (!setup_.rules.safe) {
    EmitAlone(sink, at, unit, !stays, cls, false);
    return unit.length;
  }
  const SafeStep step = stays ? filter_.Feed(static_cast<char32_t>(unit.value))
                              : filter_.FeedReplaced(cls);
  Settle(sink, step);
  if (step.held) {
    held_[held_count_++] = {static_cast<std::uint32_t>(at), static_cast<std::uint8_t>(unit.length)};
    return unit.length;
  }
  if (stays) {
    EmitAlone(sink, at, unit, step.verdict.replace, step.verdict.cls, true);
  } else {
    EmitAlone(sink, at, unit, true, cls, false);
  }
  return unit.length;
}

std::size_t TextMachine::SequenceUnit(Sink& sink, const unsigned char* in, std::size_t at,
                                      std::size_t count, bool final) {
  const Unit unit = NextUnit(in + at, count - at, final);
  if (unit.length == 0) return 0;
  const text::Transition next = text::Next(state_, ClassOf(unit));
  if (next.action != Action::kPart) {
    // Not allowed here: the sequence ends before it.
    state_ = State::kGround;
    return GroundUnit(sink, in, at, count, final);
  }
  state_ = next.next;
  unsigned char with[4];
  const Unit part{std::min<std::size_t>(unit.length, sizeof with), unit.value};
  std::memcpy(with, in + at, part.length);
  Part(with, part);
  sink.Replace(at, part.length, FindingClass::kEscape, false, with);
  return part.length;
}

std::size_t TextMachine::Run(Sink& sink, const unsigned char* in, std::size_t count, bool final) {
  // The held characters of the last call come first, already judged.
  std::size_t at = std::min(resume_, count);
  std::size_t calm_from = at;
  std::size_t drop_from = at;
  std::size_t backspace = kUnsearched;
  while (at < count) {
    if (drop_level_ != nullptr && sink.out != nullptr && state_ == State::kGround && at >= drop_from) {
      const std::size_t end = DropEnd(in, at, count, final, backspace);
      // Too few bytes before the next backspace: no try until after it.
      drop_from = backspace + 1;
      if (end > at) {
        sink.Flush();
        const std::size_t fast = DropRun(in, at, end, sink.out, sink.produced);
        at += fast;
        // It stops before what the machine takes.
        drop_from = at + 1;
        if (fast > 0) continue;
      }
    }
    if ((base_level_ != nullptr || kept_level_ != nullptr) && state_ == State::kGround &&
        held_count_ == 0 && at >= calm_from) {
      const std::size_t calm = Calm(sink, in, at, count);
      at += calm;
      // Where it took nothing, the next unit is the machine's.
      calm_from = at + (calm == 0 ? 1 : 0);
      if (calm > 0) continue;
    }
    const std::size_t taken = state_ == State::kGround
                                  ? GroundUnit(sink, in, at, count, final)
                                  : SequenceUnit(sink, in, at, count, final);
    if (taken == 0) break;
    at += taken;
  }
  if (final && at == count && setup_.rules.safe) Settle(sink, filter_.Finish());
  sink.Flush();
  const std::size_t consumed = held_count_ > 0 ? held_[0].offset : at;
  for (std::uint32_t k = 0; k < held_count_; ++k) {
    held_[k].offset -= static_cast<std::uint32_t>(consumed);
  }
  resume_ = at - consumed;
  return consumed;
}

CleanedCount TextMachine::CleanTo(const unsigned char* in, std::size_t count, unsigned char* out,
                                  bool final) {
  if (CleansInPlace() && out == in) {
    const std::size_t done = Clean(out, count, final);
    return {done, done};
  }
  return RunTo(in, count, out, final);
}

CleanedCount TextMachine::RunTo(const unsigned char* in, std::size_t count, unsigned char* out,
                                bool final) {
  Sink sink;
  sink.in = in;
  sink.out = out;
  sink.drop = setup_.rules.drop;
  const std::size_t consumed = Run(sink, in, count, final);
  return {consumed, sink.produced};
}

std::size_t TextMachine::Check(const unsigned char* bytes, std::size_t count, bool final,
                               CheckReport& report) {
  Sink sink;
  sink.in = bytes;
  sink.report = &report;
  return Run(sink, bytes, count, final);
}

}  // namespace tidy
