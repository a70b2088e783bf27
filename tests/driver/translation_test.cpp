// The translation sets, the byte replacement and the compiled table.
#include <gtest/gtest.h>

#include "driver/driver_state.h"
#include "driver/translation.h"

namespace tidy::testing {
namespace {

// The byte at index i has the value i, so after a one-for-one replacement the result at index i
// still tells what became of value i.
std::string AllBytes() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  return bytes;
}

TEST(ReplaceAny, FirstOccurrenceDecidesAndReplacedBytesAreNotLookedUpAgain) {
  ErrorNumber error;
  // 'a' occurs twice in the from set: its first position decides ('b', not
  // 'Y'); the 'b' it became is not looked up again (it would become 'X').
  EXPECT_EQ(ReplaceAny(error, "aba", "bXY", "abcab"), "bXcbX");
  // A swap shows that the text is replaced in a single pass. Turning 'a' into 'b' first and 'b'
  // into 'a' afterwards would make "aaaa" of "aabb".
  EXPECT_EQ(ReplaceAny(error, "ab", "ba", "aabb"), "bbaa");
  EXPECT_EQ(PeekErrorNumber(error), 0);
}

TEST(ReplaceAny, EdgeCases) {
  ErrorNumber error;
  EXPECT_EQ(ReplaceAny(error, "ab", "xy", ""), "");
  EXPECT_EQ(ReplaceAny(error, "", "", "text"), "text");
  EXPECT_EQ(ReplaceAny(error, "ab", "xy", "cdc"), "cdc");
  // The lengths are spelled out because a NUL ends a plain literal: the from set would be empty
  // and the text would stop after 'a'.
  EXPECT_EQ(std::string_view(ReplaceAny(error, std::string("\0", 1), "Z", std::string("a\0b", 3))),
            "aZb");
  EXPECT_EQ(PeekErrorNumber(error), 0);
  // Sets of unequal length are refused as a whole: error 5 and an empty result, although 'a' has a
  // partner and 'c' needs none. An empty text gives an empty result too, so only the error number
  // tells the two apart.
  EXPECT_EQ(ReplaceAny(error, "ab", "x", "abc"), "");
  EXPECT_EQ(PeekErrorNumber(error), 5);
}

TEST(FillRepeat, RepeatsTheWholeText) {
  ErrorNumber error;
  EXPECT_EQ(FillRepeat(error, 3, "ab"), "ababab");
  EXPECT_EQ(FillRepeat(error, 161, ""), "");
  // 161 is the length of the translation sets: 32 values below the space and 129 from 127 to 255.
  // Three bytes for each make 483.
  EXPECT_EQ(FillRepeat(error, 161, "xyz").size(), 483u);
  EXPECT_EQ(PeekErrorNumber(error), 0);
  // 0x7FFFFFFF times 2 is 4294967294, more than a signed 32-bit length can hold; the answer is
  // error 7 and no text.
  EXPECT_EQ(FillRepeat(error, 0x7FFFFFFF, "ab"), "");
  EXPECT_EQ(PeekErrorNumber(error), 7);
}

// What each byte value becomes under a setting, computed the slow way.
std::string Expected(const std::string& replacement, bool crlf, bool lines, unsigned char value) {
  // An empty replacement counts as one space, which also keeps the modulo below from dividing by
  // zero.
  const std::string to = replacement.empty() ? " " : replacement;
  // This comes before the "lines" rule, so crlf wins when both are set. Only NUL changes, and it
  // takes the first byte of the replacement.
  if (crlf) return value == 0 ? std::string(1, to[0]) : std::string(1, static_cast<char>(value));
  if (value >= 32 && value <= 126) return std::string(1, static_cast<char>(value));
  if (lines && (value == 9 || value == 10 || value == 13)) return std::string(1, static_cast<char>(value));
  // The 95 values from 32 to 126 have no place in the from set, so 127 follows 31 at place 32, and
  // 255 is at place 160. With "ab", 127 gives 32 % 2 = 0, an 'a', and 128 gives a 'b'.
  const int position = value < 32 ? value : value - 95;  // 0-based place in the from set
  return std::string(1, to[static_cast<std::size_t>(position) % to.size()]);
}

struct SetCase {
  std::string replacement;
  bool crlf;
  bool lines = false;
};

FilterSettings SettingsOf(const SetCase& c) {
  FilterSettings settings;
  settings.ReplacementText = c.replacement;
  settings.CrlfFlag = c.crlf ? 1 : 0;
  settings.LinesFlag = c.lines ? 1 : 0;
  return settings;
}

class BuildReplaceSetsTable : public ::testing::TestWithParam<SetCase> {};

// The sets are checked against Expected by way of ReplaceAny, and the compiled table is then
// checked against ReplaceAny. A failure in the first comparison points to the sets or the
// replacement, one in the second alone to the table.
TEST_P(BuildReplaceSetsTable, EveryByteBecomesWhatTheSettingSays) {
  const SetCase& c = GetParam();
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, SettingsOf(c));
  const TranslationPlan plan = PlanTranslation(sets);

  const std::string all = AllBytes();
  const std::string replaced =
      ReplaceAny(error, sets.ReplaceFromSet.View(), sets.ReplaceToSet.View(), all);
  std::string tabled = all;
  TranslateInPlace(plan, reinterpret_cast<unsigned char*>(tabled.data()), tabled.size());
  for (int value = 0; value < 256; ++value) {
    const auto byte = static_cast<unsigned char>(value);
    SCOPED_TRACE(value);
    EXPECT_EQ(replaced.substr(static_cast<std::size_t>(value), 1), Expected(c.replacement, c.crlf, c.lines, byte));
    EXPECT_EQ(tabled[static_cast<std::size_t>(value)], replaced[static_cast<std::size_t>(value)]);
  }
}

// The text of 201 bytes is longer than the 161 places, so its final 'r' must not turn up. With
// "lines" and '\n', the replacement is itself a byte that is kept.
INSTANTIATE_TEST_SUITE_P(Settings, BuildReplaceSetsTable,
                         ::testing::Values(SetCase{" ", false}, SetCase{".", false},
                                           SetCase{"ab", false}, SetCase{"", false},
                                           SetCase{std::string(1, '\0'), false},
                                           SetCase{std::string(200, 'q') + "r", false},
                                           SetCase{" ", true}, SetCase{"xyz", true},
                                           SetCase{"", true}, SetCase{std::string(1, '\0'), true},
                                           SetCase{" ", false, true}, SetCase{"ab", false, true},
                                           SetCase{"", false, true},
                                           SetCase{std::string(1, '\0'), false, true},
                                           SetCase{std::string(1, '\n'), false, true},
                                           SetCase{"xyz", true, true}));

TEST(BuildReplaceSets, PlansTheTableWithTheBestKernels) {
  for (const SetCase& c : {SetCase{" ", false}, SetCase{"ab", false}, SetCase{"xyz", true},
                           SetCase{std::string(1, '\0'), true}, SetCase{" ", false, true}}) {
    SCOPED_TRACE(c.replacement);
    ErrorNumber error;
    const TranslationPlan plan = PlanTranslation(BuildReplaceSets(error, SettingsOf(c)));
    // The expected plan is made again from the same table, so the test names no instruction set
    // and holds on any machine.
    const TranslationPlan best = MakePlan(plan.table, BestIsa());
    EXPECT_EQ(plan.kind, best.kind);
    EXPECT_EQ(plan.isa, best.isa);
    EXPECT_EQ(plan.kernel, best.kernel);
  }
}

TEST(BuildReplaceSets, TwoByteTextAlternatesOverTheFromSet) {
  ErrorNumber error;
  const TranslationTable t = PlanTranslation(BuildReplaceSets(error, SettingsOf({"ab", false}))).table;
  EXPECT_EQ(t[0x00], 'a');
  EXPECT_EQ(t[0x01], 'b');
  // Counted from 0, 0x1F has place 31 and 0x7F place 32, so the cycle runs on across the printable
  // gap: 'b', then 'a'.
  EXPECT_EQ(t[0x1F], 'b');
  EXPECT_EQ(t[0x7F], 'a');
  EXPECT_EQ(t[0x80], 'b');
  EXPECT_EQ(t[0xFF], 'a');
  EXPECT_EQ(t['A'], 'A');
}

TEST(BuildReplaceSets, LinesKeepsTheCycleOfTheOtherBytes) {
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, SettingsOf({"ab", false, true}));
  const TranslationPlan plan = PlanTranslation(sets);
  const TranslationTable& t = plan.table;
  EXPECT_EQ(t[0x08], 'a');   // place 9
  EXPECT_EQ(t[0x09], 0x09);
  EXPECT_EQ(t[0x0A], 0x0A);
  EXPECT_EQ(t[0x0B], 'b');   // place 12, as without "lines"
  EXPECT_EQ(t[0x0C], 'a');
  EXPECT_EQ(t[0x0D], 0x0D);
  // This byte shows that the three kept bytes still use up their places. Place 14 gives 'a'; if
  // they were left out of the count it would be place 11, a 'b'.
  EXPECT_EQ(t[0x0E], 'a');
  EXPECT_EQ(t[0xFF], 'a');
  // A long input goes through the fast table, not only through ReplaceAny.
  std::string text;
  // 7 has no factor in common with 256, so each run of 256 steps meets every byte value once, in
  // mixed order.
  for (int i = 0; i < 4000; ++i) text += static_cast<char>(i * 7);
  std::string tabled = text;
  TranslateInPlace(plan, reinterpret_cast<unsigned char*>(tabled.data()), tabled.size());
  EXPECT_TRUE(tabled ==
              ReplaceAny(error, sets.ReplaceFromSet.View(), sets.ReplaceToSet.View(), text));
}

// Repeated NULs do no harm because the first occurrence decides. Both sets keep the length 161, as
// ReplaceAny refuses unequal ones.
TEST(BuildReplaceSets, CrlfLeavesTheFromSetAllNul) {
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, SettingsOf({" ", true}));
  EXPECT_EQ(sets.ReplaceFromSet.View(), std::string(161, '\0'));
  EXPECT_EQ(sets.ReplaceToSet.View(), std::string(161, ' '));
}

}  // namespace
}  // namespace tidy::testing
