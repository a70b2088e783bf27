// Every translation kernel against the plain table: all byte values, every
// alignment, every tail length, for each setting and each kernel the
// processor can run.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/kernels.h"
#include "driver/translation.h"

namespace tidy::testing {
namespace {

struct Setting {
  const char* name;
  std::string text;
  bool crlf;
  MappingKind kind;
};

std::string LongText() {
  std::string text;
  for (int i = 0; i < 161; ++i) text += static_cast<char>('!' + i % 94);
  return text;
}

const Setting kSettings[] = {
    {"none", " ", false, MappingKind::kOneByte},
    {"-char=.", ".", false, MappingKind::kOneByte},
    {"-ichar=0", std::string(1, '\0'), false, MappingKind::kOneByte},
    {"-crlf", " ", true, MappingKind::kNulOnly},
    {"-char=ab", "ab", false, MappingKind::kLookup},
    {"161-byte text", LongText(), false, MappingKind::kLookup},
    {"-crlf -char=xyz", "xyz", true, MappingKind::kNulOnly},
    {"-crlf -ichar=0", std::string(1, '\0'), true, MappingKind::kIdentity},
    // Replacements that are themselves replaced: a kernel that translates a
    // byte twice gives other bytes.
    {"-char=<1><2><3>", "\x01\x02\x03", false, MappingKind::kLookup},
};

TranslationTable TableFor(const Setting& setting) {
  ResetDriverState();
  Driver().settings.ReplacementText = setting.text;
  Driver().settings.CrlfFlag = setting.crlf ? 1 : 0;
  BuildReplaceSets();
  return Driver().Table.table;
}

std::vector<Isa> SupportedIsas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::kScalar, Isa::kSse2, Isa::kAvx2, Isa::kAvx512Vbmi}) {
    if (IsaSupported(isa)) isas.push_back(isa);
  }
  return isas;
}

TEST(TranslationPlan, RecognisesTheKindOfEachSetting) {
  for (const Setting& setting : kSettings) {
    SCOPED_TRACE(setting.name);
    const TranslationTable table = TableFor(setting);
    EXPECT_EQ(Driver().Table.kind, setting.kind);
    EXPECT_EQ(Driver().Table.isa, MakePlan(table).isa);
    if (setting.kind != MappingKind::kIdentity && setting.kind != MappingKind::kLookup) {
      EXPECT_EQ(Driver().Table.byte, table[0]);
    }
  }
  // A table that is none of the short kinds: NUL and one other byte change.
  TranslationTable table;
  std::iota(table.begin(), table.end(), 0);
  table[0] = 'x';
  table[200] = 'y';
  EXPECT_EQ(MakePlan(table).kind, MappingKind::kLookup);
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

TEST(TranslationKernels, EqualTheTableForEveryAlignmentAndLength) {
  constexpr std::size_t kMaxTail = 2 * 64;  // two of the widest vectors
  constexpr std::size_t kLongBase = 512;
  constexpr std::size_t kGuard = 64;
  const std::vector<unsigned char> source = Source(kLongBase + kMaxTail + 64);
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
      SCOPED_TRACE(std::string(setting.name) + " on " + std::string(IsaName(isa)));
      const TranslationPlan plan = MakePlan(table, isa);
      for (std::size_t align = 0; align < 64; ++align) {
        for (std::size_t length : lengths) {
          // Short ranges start at different places of the source, so they meet
          // different values.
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

}  // namespace
}  // namespace tidy::testing
