// The data of the rules against each other: the lookup tables of the vector
// levels against the table of well-formed UTF-8, the hidden forms against
// the hidden ranges, and the level chosen.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "textmachine/machine.h"
#include "textmachine/rules.h"

namespace tidy::testing {
namespace {

using namespace tidy::text;

// Whether `bytes` are ASCII and well-formed characters only, read by the
// table of rules.h.
bool WellFormed(const std::vector<unsigned char>& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (bytes[at] < 0x80) {
      ++at;
      continue;
    }
    const LeadRow* row = RowOf(bytes[at]);
    if (row == nullptr || at + row->length > bytes.size()) return false;
    if (bytes[at + 1] < row->second_low || bytes[at + 1] > row->second_high) return false;
    for (std::size_t k = 2; k < row->length; ++k) {
      if (bytes[at + k] < kTrailLow || bytes[at + k] > kTrailHigh) return false;
    }
    at += row->length;
  }
  return true;
}

// What the lookups of the vector levels say of `bytes`, with nothing before
// them and ASCII after: no position in error.
bool LookupsPass(const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> all(3, 0);
  all.insert(all.end(), bytes.begin(), bytes.end());
  all.insert(all.end(), 3, 'a');
  for (std::size_t at = 3; at < all.size(); ++at) {
    const unsigned char p1 = all[at - 1];
    const unsigned char flags = kFirstHigh[p1 >> 4] & kFirstLow[p1 & 15] & kSecondHigh[all[at] >> 4];
    const unsigned char wanted = all[at - 2] >= kWantsThird || all[at - 3] >= kWantsFourth ? 0x80 : 0;
    if ((flags ^ wanted) != 0) return false;
  }
  return true;
}

TEST(Utf8Lookup, AgreesWithTheTableOfWellFormedSequences) {
  int differences = 0;
  std::vector<unsigned char> bytes;
  const auto check = [&] { differences += WellFormed(bytes) != LookupsPass(bytes); };
  for (int a = 0; a < 256; ++a) {
    bytes = {static_cast<unsigned char>(a)};
    check();
    for (int b = 0; b < 256; ++b) {
      bytes = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
      check();
      for (int c = 0; c < 256; ++c) {
        bytes = {static_cast<unsigned char>(a), static_cast<unsigned char>(b), static_cast<unsigned char>(c)};
        check();
      }
    }
  }
  // Four bytes from a lead of four, the others around the continuations.
  for (int a = 0xF0; a < 256; ++a) {
    for (int b = 0x70; b < 0xD0; ++b) {
      for (int c = 0x70; c < 0xD0; ++c) {
        for (int d = 0x70; d < 0xD0; ++d) {
          bytes = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                   static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
          check();
        }
      }
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(HiddenForms, AreTheEncodingsOfTheHiddenRanges) {
  int differences = 0;
  for (std::int32_t value = 0x80; value <= 0x10FFFF; ++value) {
    if (value >= 0xD800 && value <= 0xDFFF) continue;
    unsigned char encoded[4];
    const std::uint8_t length = Utf8Length(value);
    for (std::uint8_t k = length; k-- > 1;) encoded[k] = static_cast<unsigned char>(0x80 | ((value >> (6 * (length - 1 - k))) & 0x3F));
    encoded[0] = static_cast<unsigned char>((0xF00 >> length) | (value >> (6 * (length - 1))));
    bool matched = false;
    for (std::size_t f = 0; f < kHiddenForms.count; ++f) {
      const HiddenForm& form = kHiddenForms.forms[f];
      bool match = form.length == length && encoded[length - 1] >= form.last_low &&
                   encoded[length - 1] <= form.last_high;
      for (std::size_t k = 0; k + 1 < length && match; ++k) match = encoded[k] == form.prefix[k];
      matched = matched || match;
    }
    differences += matched != IsHidden(value);
  }
  EXPECT_EQ(differences, 0);
}

// The level comes from the processor, whatever the level of the plan's
// kernel (once it followed the kernel, and missed AVX-512 for some options).
TEST(TextLevels, AreChosenFromTheProcessor) {
  ASSERT_FALSE(AllTextIsas().empty());
  EXPECT_EQ(TextIsaName(AllTextIsas()[0]), "scalar");
  EXPECT_TRUE(TextIsaSupported(BestTextIsa()));
  FilterSettings settings;
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  const TranslationTable table = CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View());
  for (const Isa isa : AllIsas()) {
    if (!IsaSupported(isa)) continue;
    const TextMachine machine(MakePlan(table, isa), EscapeReplacement(sets), {true, true});
    EXPECT_EQ(machine.Level(), BestTextIsa()) << IsaName(isa);
  }
  if (const char* expected = std::getenv("TIDY_EXPECT_TEXT_LEVEL")) {
    EXPECT_EQ(TextIsaName(BestTextIsa()), expected);
  }
}

}  // namespace
}  // namespace tidy::testing
