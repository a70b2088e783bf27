// Every translation kernel against the plain table: all byte values, every
// alignment, every tail length, for each setting and each kernel the
// processor can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kernels/kernels.h"

namespace tidy::testing {
namespace {

struct Setting {
  const char* name;
  std::string text;
  bool crlf;
  MappingKind kind;
  // Bytes below 32 or above 126 that stay; the others take the bytes of the
  // text in turn all the same.
  std::string kept = "";
};

// `length` different printable bytes.
std::string Text(std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + i % 94);
  return text;
}

const std::string kLineEnds = "\t\n\r";

const Setting kSettings[] = {
    {"none", " ", false, MappingKind::kOneByte},
    {"-char=.", ".", false, MappingKind::kOneByte},
    {"-ichar=0", std::string(1, '\0'), false, MappingKind::kOneByte},
    {"-crlf", " ", true, MappingKind::kNulOnly},
    {"-char=ab", "ab", false, MappingKind::kPeriodic},
    {"-char=abab", "abab", false, MappingKind::kPeriodic},
    // Periods at the edges of the kernel's table of 16, 32 and 64 bytes.
    {"15-byte text", Text(15), false, MappingKind::kPeriodic},
    {"16-byte text", Text(16), false, MappingKind::kPeriodic},
    {"17-byte text", Text(17), false, MappingKind::kPeriodic},
    {"32-byte text", Text(32), false, MappingKind::kPeriodic},
    {"33-byte text", Text(33), false, MappingKind::kPeriodic},
    {"64-byte text", Text(64), false, MappingKind::kPeriodic},
    {"65-byte text", Text(65), false, MappingKind::kPrintableStays},
    {"161-byte text", Text(161), false, MappingKind::kPrintableStays},
    {"-crlf -char=xyz", "xyz", true, MappingKind::kNulOnly},
    {"-crlf -ichar=0", std::string(1, '\0'), true, MappingKind::kIdentity},
    // Replacements that are themselves replaced: a kernel that translates a
    // byte twice gives other bytes.
    {"-char=<1><2><3>", "\x01\x02\x03", false, MappingKind::kPeriodic},
    // TAB, LF and CR kept, with one byte, with the kept LF as the byte, and
    // with a text, whose positions then no longer follow the byte values.
    {"line ends kept", " ", false, MappingKind::kOneByte, kLineEnds},
    {"line ends kept, LF for the others", "\n", false, MappingKind::kOneByte, kLineEnds},
    {"line ends kept, -char=ab", "ab", false, MappingKind::kPrintableStays, kLineEnds},
    // Other kept bytes: in one row other than the first, or in different rows.
    {"kept 128 and 143", "~", false, MappingKind::kOneByte, "\x80\x8f"},
    {"kept 127", "~", false, MappingKind::kOneByte, "\x7f"},
    {"kept 31, 127, 255", "~", false, MappingKind::kOneByte, "\x1f\x7f\xff"},
    {"four kept", "~", false, MappingKind::kOneByte, "\x01\x7f\x80\xff"},
    // Kept bytes that differ in one bit are tested in pairs: two pairs, and
    // three and four that pair with none.
    {"kept 1, 3, 128, 129", "~", false, MappingKind::kOneByte, "\x01\x03\x80\x81"},
    {"kept 1, 127, 143", "~", false, MappingKind::kOneByte, "\x01\x7f\x8f"},
    {"kept 1, 127, 143, 240", "~", false, MappingKind::kOneByte, "\x01\x7f\x8f\xf0"},
    {"five kept", "~", false, MappingKind::kPrintableStays, std::string("\0\x01\x7f\x80\xff", 5)},
    // No option makes a table in which printable bytes change, but the
    // kernels for any table take it.
    {"every byte changes", "", false, MappingKind::kLookup},
};

// The table the program builds for a setting: the bytes below 32 and above
// 126 that are replaced, in increasing order, take the bytes of the text in
// turn; with crlf NUL alone is replaced, by the first.
TranslationTable TableFor(const Setting& setting) {
  TranslationTable table;
  if (setting.kind == MappingKind::kLookup) {
    for (std::size_t value = 0; value < 256; ++value) {
      table[value] = static_cast<unsigned char>(value * 167 + 13);
    }
    return table;
  }
  std::iota(table.begin(), table.end(), 0);
  std::size_t position = 0;
  for (std::size_t value = 0; value < 256; ++value) {
    const bool replaced = setting.crlf ? value == 0
                                       : (value < 32 || value > 126) &&
                                             setting.kept.find(static_cast<char>(value)) ==
                                                 std::string::npos;
    if (replaced) table[value] = static_cast<unsigned char>(setting.text[position++ % setting.text.size()]);
  }
  return table;
}

// Every level of the build's list that this processor runs.
std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (const Isa isa : AllIsas()) {
    if (IsaSupported(isa)) isas.push_back(isa);
  }
  return isas;
}

TEST(TranslationPlan, RecognisesTheKindOfEachSetting) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    const TranslationTable table = TableFor(setting);
    const TranslationPlan plan = MakePlan(table);
    EXPECT_EQ(plan.kind, setting.kind);
    if (setting.kind == MappingKind::kNulOnly || setting.kind == MappingKind::kOneByte) {
      EXPECT_EQ(plan.byte, static_cast<unsigned char>(setting.text[0]));
    }
    if (setting.kind == MappingKind::kPeriodic) {
      EXPECT_EQ(plan.period, setting.text.find(setting.text[0], 1) == std::string::npos
                                 ? setting.text.size()
                                 : setting.text.find(setting.text[0], 1));
    }
  }
  // The replacement byte among the kept ones is no kept byte of its own.
  const auto lf_setting = std::find_if(std::begin(kSettings), std::end(kSettings), [](auto& s) {
    return std::string_view(s.name) == "line ends kept, LF for the others";
  });
  const TranslationPlan lf = MakePlan(TableFor(*lf_setting));
  EXPECT_EQ(std::string(lf.kept.begin(), lf.kept.begin() + lf.kept_count), "\t\r");
  // NUL and one byte above 126 change to different bytes: 32-126 still stay.
  TranslationTable table;
  std::iota(table.begin(), table.end(), 0);
  table[0] = 'x';
  table[200] = 'y';
  EXPECT_EQ(MakePlan(table).kind, MappingKind::kPrintableStays);
  // A printable byte that changes leaves only the full lookup.
  table['A'] = 'B';
  EXPECT_EQ(MakePlan(table).kind, MappingKind::kLookup);
}

TEST(TranslationPlan, TakesTheBestLevelAskedForThatTheProcessorRuns) {
  const std::vector<Isa> isas = SupportedIsas();
  ASSERT_FALSE(isas.empty());
  EXPECT_EQ(isas.front(), Isa::kScalar);
  EXPECT_EQ(BestIsa(), isas.back());
  // A level this build does not have counts as the best one.
  const auto beyond = static_cast<Isa>(AllIsas().size());
  EXPECT_FALSE(IsaSupported(beyond));
  // Under an emulated processor (qemu-x86_64 -cpu Nehalem), the level it
  // should get.
  if (const char* expected = std::getenv("TIDY_EXPECT_KERNEL_LEVEL")) {
    EXPECT_EQ(IsaName(BestIsa()), expected);
  }
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    const TranslationTable table = TableFor(setting);
    const TranslationPlan best = MakePlan(table);
    EXPECT_EQ(best.isa, MakePlan(table, BestIsa()).isa);
    EXPECT_EQ(best.kernel, MakePlan(table, beyond).kernel);
    for (const Isa isa : isas) {
      const TranslationPlan plan = MakePlan(table, isa);
      EXPECT_LE(plan.isa, isa);
      EXPECT_TRUE(IsaSupported(plan.isa));
    }
  }
}

// Source bytes: shuffled runs of all 256 values, so every window of 511 bytes
// and the first 256 bytes hold each value.
std::vector<unsigned char> Source(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::vector<unsigned char> run(256);
  std::iota(run.begin(), run.end(), 0);
  std::mt19937 gen(5);
  for (std::size_t at = 0; at < size; at += 256) {
    std::shuffle(run.begin(), run.end(), gen);
    std::copy_n(run.begin(), std::min<std::size_t>(256, size - at), bytes.begin() + at);
  }
  return bytes;
}

// Mostly printable bytes, one of 0-31 or 127-255 every 41 bytes: whole
// vectors that need no change, next to vectors with one byte to change, at
// every place in them.
std::vector<unsigned char> TextSource(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    const std::size_t special = i / 41 * 7 % 161;
    bytes[i] = static_cast<unsigned char>(i % 41 == 40 ? (special < 32 ? special : special + 95)
                                                       : 32 + i * 13 % 95);
  }
  return bytes;
}

// The byte values that a setting may keep: 0-31 and 127-255.
std::vector<unsigned char> Unprintable() {
  std::vector<unsigned char> values;
  for (unsigned value = 0; value < 256; ++value) {
    if (value < 32 || value > 126) values.push_back(static_cast<unsigned char>(value));
  }
  return values;
}

// Sets of kept bytes that reach every path of the one-byte kernels with every
// value a text can keep (the byte at its position being the value itself) or
// -lines keeps: each value alone, every pair, the line ends with each other
// value, and each value in each place of a sorted set of three and of four,
// beside its neighbours (one row, often a bit apart) and beside the ends of
// the range (other rows).
std::vector<std::string> KeptSets() {
  const std::vector<unsigned char> values = Unprintable();
  const std::size_t n = values.size();
  std::vector<std::string> sets;
  for (std::size_t i = 0; i < n; ++i) {
    sets.emplace_back(1, static_cast<char>(values[i]));
    for (std::size_t j = i + 1; j < n; ++j) {
      sets.push_back(std::string{static_cast<char>(values[i]), static_cast<char>(values[j])});
    }
  }
  sets.push_back(kLineEnds);
  for (const unsigned char value : values) {
    if (kLineEnds.find(static_cast<char>(value)) == std::string::npos) {
      sets.push_back(kLineEnds + static_cast<char>(value));
    }
  }
  for (std::size_t size = 3; size <= kMaxKept; ++size) {
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t below = 0; below < size; ++below) {
        const std::size_t above = size - 1 - below;
        if (i < below || n - 1 - i < above) continue;
        std::string near(1, static_cast<char>(values[i]));
        std::string far = near;
        for (std::size_t k = 1; k <= below; ++k) {
          near += static_cast<char>(values[i - k]);
          far += static_cast<char>(values[k - 1]);
        }
        for (std::size_t k = 1; k <= above; ++k) {
          near += static_cast<char>(values[i + k]);
          far += static_cast<char>(values[n - k]);
        }
        sets.push_back(near);
        if (far != near) sets.push_back(far);
      }
    }
  }
  return sets;
}

TEST(TranslationKernels, OneByteKernelsKeepExactlyTheKeptBytes) {
  // Long enough for the vector loops' unaligned first and last lines and
  // lines in between, and at an odd address; the source holds every value.
  constexpr std::size_t kLength = 64 * 8 + 37;
  constexpr std::size_t kOffset = 5;
  const std::vector<unsigned char> source = Source(kLength);
  alignas(64) static unsigned char buffer[kOffset + kLength];
  const std::vector<Isa> isas = SupportedIsas();
  const std::vector<std::string> sets = KeptSets();
  // A printable byte, and bytes that are themselves outside 32-126, which a
  // kernel might take for one to replace or to keep.
  for (const char byte : {' ', '\0', '\n', '\x7f', '\xff'}) {
    for (const std::string& kept : sets) {
      // The replacement byte is never a kept byte: the table cannot tell them
      // apart. Few sets with the other bytes: the byte's part does not depend
      // on the kept bytes.
      if (kept.find(byte) != std::string::npos) continue;
      if (byte != ' ' && kept.size() != 1 && kept.find(kLineEnds) != 0) continue;
      const Setting setting{"kept", std::string(1, byte), false, MappingKind::kOneByte, kept};
      const TranslationTable table = TableFor(setting);
      for (const Isa isa : isas) {
        const TranslationPlan plan = MakePlan(table, isa);
        ASSERT_EQ(plan.kind, MappingKind::kOneByte);
        ASSERT_EQ(plan.kept_count, kept.size());
        std::copy(source.begin(), source.end(), buffer + kOffset);
        ApplyPlan(plan, buffer + kOffset, kLength);
        for (std::size_t i = 0; i < kLength; ++i) {
          if (buffer[kOffset + i] == table[source[i]]) continue;
          std::string shown;
          for (const char value : kept) {
            shown += ' ';
            shown += std::to_string(static_cast<unsigned char>(value));
          }
          FAIL() << IsaName(plan.isa) << ", byte " << int{static_cast<unsigned char>(byte)}
                 << ", kept" << shown << ": " << int{source[i]} << " became "
                 << int{buffer[kOffset + i]} << ", table gives " << int{table[source[i]]};
        }
      }
    }
  }
}

TEST(TranslationKernels, EqualTheTableForEveryAlignmentAndLength) {
  constexpr std::size_t kMaxTail = 2 * 64;  // two of the widest vectors
  constexpr std::size_t kLongBase = 512;
  constexpr std::size_t kGuard = 64;
  const std::vector<unsigned char> sources[] = {Source(kLongBase + kMaxTail + 64),
                                                TextSource(kLongBase + kMaxTail + 64)};
  std::vector<std::size_t> lengths;
  for (std::size_t tail = 0; tail <= kMaxTail; ++tail) {
    lengths.push_back(tail);
    lengths.push_back(kLongBase + tail);
  }
  // Bytes around the range are ones every non-identity setting changes, so a
  // stray write shows. The buffer is aligned, so `align` is the real alignment.
  constexpr std::size_t kBufferSize = 64 + kLongBase + kMaxTail + kGuard;
  alignas(64) static unsigned char buffer[kBufferSize];
  std::vector<unsigned char> canvas(kBufferSize);
  for (std::size_t i = 0; i < kBufferSize; ++i) canvas[i] = static_cast<unsigned char>(i % 2);

  for (const Setting& setting : kSettings) {
    const TranslationTable table = TableFor(setting);
    for (Isa isa : SupportedIsas()) {
      const TranslationPlan plan = MakePlan(table, isa);
      for (const auto& source : sources) {
        SCOPED_TRACE(std::string(setting.name) + " on " + std::string(IsaName(isa)) +
                     (&source == sources ? ", all byte values" : ", mostly printable"));
        for (std::size_t align = 0; align < 64; ++align) {
          for (std::size_t length : lengths) {
            // Short ranges start at different places of the source, so they
            // meet different values.
            const std::size_t from = length < kLongBase ? align * 3 : 0;
            std::vector<unsigned char> expected = canvas;
            std::copy(canvas.begin(), canvas.end(), buffer);
            for (std::size_t i = 0; i < length; ++i) {
              buffer[align + i] = source[from + i];
              expected[align + i] = table[source[from + i]];
            }
            ApplyPlan(plan, buffer + align, length);
            const auto diff = std::mismatch(expected.begin(), expected.end(), buffer);
            if (diff.first != expected.end()) {
              const auto at = static_cast<std::size_t>(diff.first - expected.begin());
              FAIL() << "alignment " << align << ", length " << length << ": byte " << at
                     << " is " << int{*diff.second} << ", table gives " << int{*diff.first};
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tidy::testing
