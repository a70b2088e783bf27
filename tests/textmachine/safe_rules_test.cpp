// The -safe filter on real text of many scripts and emoji, which must pass,
// and on the hiding places of invisible text, which must not.
#include "textmachine/safe_rules.h"
#include "textmachine/unicode_lookup.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <iterator>
#include <random>
#include <ostream>
#include <string>
#include <vector>

namespace tidy::testing {
namespace {

// The code points of well-formed UTF-8.
std::vector<char32_t> Decode(const std::string& text) {
  // The lead byte alone sets the length and the continuation bytes are taken as they come, so the
  // text must be made of whole, well-formed characters.
  std::vector<char32_t> points;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For E2 80 8D the lead gives 2, the next byte makes it 0x80, and the last makes it
    // 0x200D.
    char32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      point = point << 6 | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    points.push_back(point);
    at += length;
  }
  return points;
}

// The inverse of Decode for code points up to 0x10FFFF. The shifts bind tighter than the bitwise
// or, so 0x628 gives 0xC0 | 0x18 = D8 and then 0x80 | 0x28 = A8.
std::string Encode(char32_t point) {
  std::string out;
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xC0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += static_cast<char>(0xE0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

// Feeds the code points to one filter and writes each out as it is settled:
// kept as it was, replaced as '_'. Checks that every one is settled once, in
// order, and that no more are held than the filter says.
class Judge {
 public:
  // The point is queued before the filter's step is settled, because that step may already carry
  // the verdict for this very point.
  void Feed(char32_t point) {
    waiting_.push_back(point);
    Settle(filter_.Feed(point));
  }
  void FeedReplaced(FindingClass cls) {
    // The queue needs one entry for each unit fed, or later verdicts would go to the wrong
    // characters. This value is no code point; it is meant to be replaced, so it should never
    // reach Encode.
    waiting_.push_back(0xFFFFFFFF);
    Settle(filter_.FeedReplaced(cls));
  }
  std::string Finish() {
    // At the end there is no new character, so just the released part of the step counts. The
    // output is not cleared here: a Judge fed again after Finish would append to the same string.
    Settle(filter_.Finish(), true);
    EXPECT_TRUE(waiting_.empty());
    return out_;
  }
  // Why the last replaced character was replaced.
  FindingClass last_class() const { return last_class_; }

 private:
  // A step settles the oldest waiting characters first, all with one verdict, and then either
  // holds the new character or judges it. Take 0x628, 0x200C and a space: the joiner is held, and
  // the space releases it as '_' and is then kept itself. A failed ASSERT returns from this
  // function alone, so the feeding goes on.
  void Settle(const SafeStep& step, bool end = false) {
    // Put takes the front of the queue without looking, so the count is checked before the loop.
    ASSERT_LE(step.released, waiting_.size());
    for (std::uint32_t k = 0; k < step.released; ++k) Put(step.released_verdict);
    if (end) return;
    if (step.held) {
      // The new character is among the held ones by now, so the filter's count must equal the
      // whole queue, not the queue less one.
      EXPECT_EQ(filter_.held(), waiting_.size());
      EXPECT_LE(filter_.held(), SafeFilter::kMaxHeld);
      return;
    }
    Put(step.verdict);
    // A verdict on the new character means that nothing older may still wait; otherwise the output
    // would be out of order.
    EXPECT_TRUE(waiting_.empty());
  }
  void Put(const SafeVerdict& verdict) {
    const char32_t point = waiting_.front();
    waiting_.pop_front();
    if (verdict.replace) {
      out_ += '_';
      last_class_ = verdict.cls;
    } else {
      out_ += Encode(point);
    }
  }

  SafeFilter filter_;
  std::deque<char32_t> waiting_;
  std::string out_;
  // A class that no case of SaysWhyEachIsReplaced expects, so a run in which nothing was replaced
  // cannot pass there by chance.
  FindingClass last_class_ = FindingClass::kNonAscii;
};

// Each call has a Judge of its own, so the text is judged as the start of an input, which matters
// for a leading BOM.
std::string Safe(const std::string& text) {
  Judge judge;
  for (char32_t point : Decode(text)) judge.Feed(point);
  return judge.Finish();
}

struct Case {
  // Becomes the last part of the test's name, so it must be unique within its list and hold just
  // letters, digits and underscores.
  const char* name;
  std::string input;
  std::string output;  // "" for the input unchanged
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class SafeText : public ::testing::TestWithParam<Case> {};

std::string CaseName(const ::testing::TestParamInfo<Case>& param) { return param.param.name; }

TEST_P(SafeText, KeepsWhatTextNeedsAndReplacesWhatHides) {
  const Case& c = GetParam();
  // The empty string is free to mean "unchanged", since every unit fed writes at least one byte,
  // and so no input with text in it can give an empty output.
  EXPECT_EQ(Safe(c.input), c.output.empty() ? c.input : c.output) << c.name;
}

// Text of many scripts, emoji included, passes unchanged.
const Case kKept[] = {
    {"arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060C 123", ""},
    {"arabic_harakat", "\u0628\u0650\u0633\u0652\u0645\u0650 \u0671\u0644\u0644\u0651\u064E\u0647\u0650", ""},
    {"arabic_number_sign", "\u0600\u0661\u0662 \u06DD\u0663", ""},
    {"persian_zwnj", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645 \u06A9\u062A\u0627\u0628\u200C\u0647\u0627", ""},
    {"persian_zwnj_after_mark", "\u0628\u064E\u200C\u0647", ""},
    {"hebrew", "\u05E9\u05B8\u05C1\u05DC\u05D5\u05B9\u05DD \u05E2\u05D5\u05DC\u05DD", ""},
    {"hindi", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0926\u0941\u0928\u093F\u092F\u093E", ""},
    {"hindi_zwj_half_form", "\u0915\u094D\u200D\u0937", ""},
    {"hindi_zwnj_after_virama", "\u0915\u094D\u200C\u0937", ""},
    {"malayalam_old_chillu_at_word_end", "\u0D28\u0D4D\u200D \u0D15", ""},
    {"sinhala_yansaya", "\u0DC1\u0DCA\u200D\u0DBB\u0DD3", ""},
    {"thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E0A\u0E32\u0E27\u0E42\u0E25\u0E01", ""},
    {"chinese", "\u4F60\u597D\uFF0C\u4E16\u754C\u3002", ""},
    {"japanese", "\u3053\u3093\u306B\u3061\u306F\u3001\u30AB\u30BF\u30AB\u30CA", ""},
    {"korean", "\uC548\uB155\uD558\uC138\uC694", ""},
    {"ideographic_variation", "\u845B\U000E0100\u8FBB\U000E0101", ""},
    {"mongolian_free_variation", "\u1820\u180B\u1821", ""},
    {"cjk_compatibility_variant", "\u349E\uFE00", ""},
    {"spaces_tabs_lines", "a\tb  c\u00A0d\u3000e\nf\r\ng", ""},
    {"bom_at_the_start", "\uFEFFtext", ""},
    {"family", "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", ""},
    {"skin_tones", "\U0001F44D\U0001F3FD \U0001F469\U0001F3FD\u200D\U0001F680", ""},
    {"holding_hands_tones",
     "\U0001F9D1\U0001F3FB\u200D\U0001F91D\u200D\U0001F9D1\U0001F3FF", ""},
    {"flags", "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA\U0001F1EF\U0001F1F5", ""},
    {"england_scotland_wales",
     "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"
     "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F"
     "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", ""},
    {"rainbow_flag", "\U0001F3F3\uFE0F\u200D\U0001F308", ""},
    {"pirate_flag", "\U0001F3F4\u200D\u2620\uFE0F", ""},
    {"heart_on_fire", "\u2764\uFE0F\u200D\U0001F525", ""},
    {"man_with_beard", "\U0001F9D4\u200D\u2642\uFE0F", ""},
    {"eye_in_bubble", "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", ""},
    {"black_cat", "\U0001F408\u200D\u2B1B", ""},
    {"red_hair", "\U0001F468\U0001F3FE\u200D\U0001F9B0", ""},
    {"keycaps", "1\uFE0F\u20E3 #\uFE0F\u20E3 *\uFE0F\u20E3", ""},
    {"text_and_emoji_style", "\u00A9\uFE0F \u2764\uFE0E \u263A\uFE0F", ""},
    {"emoji_with_redundant_selector", "\U0001F600\uFE0F", ""},
    {"flag_tags_then_zwj_sequence",
     "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F\u200D\U0001F525",
     ""},
};
// Both lists run through the one test body; the prefix keeps their names apart, as in
// Scripts/SafeText.KeepsWhatTextNeedsAndReplacesWhatHides/arabic.
INSTANTIATE_TEST_SUITE_P(Scripts, SafeText, ::testing::ValuesIn(kKept),
                         CaseName);

// Where invisible text hides, and controls that act on a terminal.
const Case kReplaced[] = {
    {"tags_smuggled_after_text",
     "Hi\U000E0069\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065!", "Hi______!"},
    {"tags_with_their_cancel", "a\U000E0001\U000E0065\U000E006E\U000E007Fb", "a____b"},
    {"tags_after_a_flag_base_unknown", "\U0001F3F4\U000E0061\U000E0062\U000E0063\U000E007F",
     "\U0001F3F4____"},
    {"tags_after_a_flag_base_longer",
     "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E0067\U000E007F",
     "\U0001F3F4_______"},
    {"flag_tags_cut_by_the_end", "\U0001F3F4\U000E0067\U000E0062\U000E0065",
     "\U0001F3F4___"},
    {"flag_tags_cut_by_a_letter", "\U0001F3F4\U000E0067\U000E0062x\U000E007F",
     "\U0001F3F4__x_"},
    {"flag_tags_after_another_emoji",
     "\U0001F600\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
     "\U0001F600______"},
    {"flag_tags_twice",
     "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"
     "\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F",
     "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F______"},
    {"zero_width_space", "pass\u200Bword", "pass_word"},
    {"bom_in_mid_file", "\uFEFFa\uFEFFb", "\uFEFFa_b"},
    {"bom_after_a_replaced_start", "\u200B\uFEFF", "__"},
    {"lrm_rlm_alm", "a\u200Eb\u200Fc\u061Cd", "a_b_c_d"},
    {"bidi_override_and_isolate", "x\u202Ey\u2066z\u2069", "x_y_z_"},
    {"word_joiner_invisible_operators", "a\u2060b\u2061c\u2062d\u2063e\u2064f",
     "a_b_c_d_e_f"},
    {"interlinear_annotation", "\uFFF9a\uFFFAb\uFFFB", "_a_b_"},
    {"hangul_fillers", "\u115F\u1160\u3164\uFFA0\uAC00", "____\uAC00"},
    {"mongolian_vowel_separator", "\u1820\u180E\u1821", "\u1820_\u1821"},
    {"soft_hyphen_and_grapheme_joiner", "ab\u00ADcd\u034Fe", "ab_cd_e"},
    {"unassigned_default_ignorable", "a\u2065b\U000E0FFFc", "a_b_c"},
    {"bare_cr", "ok\rFAILED\n", "ok_FAILED\n"},
    {"cr_cr_lf", "a\r\r\nb", "a_\r\nb"},
    {"cr_at_the_end", "a\r", "a_"},
    {"cr_before_a_zwj", "\u0628\r\u200D\u0628", "\u0628__\u0628"},
    {"c0_c1_del", "a\x01""b\u0085c\x7F""d\u009B", "a_b_c_d_"},
    {"line_and_paragraph_separators", "a\u2028b\u2029c", "a_b_c"},
    {"zwnj_in_latin", "Auf\u200Clage", "Auf_lage"},
    {"zwj_in_latin", "a\u200Db", "a_b"},
    {"zwj_in_hebrew", "\u05E9\u200D\u05DC", "\u05E9_\u05DC"},
    {"zwnj_at_the_start", "\u200C\u0628", "_\u0628"},
    {"zwnj_at_the_end", "\u0628\u200C", "\u0628_"},
    {"zwnj_before_a_space", "\u0628\u200C \u0628", "\u0628_ \u0628"},
    {"joiners_in_a_row", "\u0628\u200C\u200D\u200C\u0628", "\u0628___\u0628"},
    {"joiner_between_scripts_word_and_emoji", "\u0628\u200D\U0001F600", "\u0628_\U0001F600"},
    {"zwj_after_emoji_before_a_letter", "\U0001F600\u200Da", "\U0001F600_a"},
    {"zwj_after_emoji_at_the_end", "\U0001F600\u200D", "\U0001F600_"},
    {"zwnj_between_emoji", "\U0001F468\u200C\U0001F469", "\U0001F468_\U0001F469"},
    {"zwj_after_a_flag", "\U0001F1EB\U0001F1F7\u200D\U0001F600",
     "\U0001F1EB\U0001F1F7_\U0001F600"},
    {"selector_after_a_space", "a \uFE0F", "a _"},
    {"selector_at_the_start", "\uFE0Fa", "_a"},
    {"two_selectors", "\u2764\uFE0F\uFE0F", "\u2764\uFE0F_"},
    {"selectors_smuggled_after_an_emoji", "\U0001F600\U000E0100\U000E0101\U000E0102",
     "\U0001F600___"},
    {"ideographic_selector_after_a_latin_letter", "a\U000E0101", "a_"},
    {"selector_no_sequence_lists", "A\uFE00", "A_"},
    {"selector_after_a_replaced_character", "\u200B\uFE0F", "__"},
};
// Expected outputs have one '_' for each code point replaced, not for each byte or run. In
// cr_cr_lf the first CR is followed by another CR and becomes '_', while the second stands before
// the LF and stays.
INSTANTIATE_TEST_SUITE_P(Hidden, SafeText, ::testing::ValuesIn(kReplaced),
                         CaseName);

TEST(SafeFilter, SaysWhyEachIsReplaced) {
  // The character in question comes last in each input. Some need something before them: a BOM is
  // replaced here because of the 'a' in front, as at the start it would be kept.
  const struct {
    std::string input;
    FindingClass cls;
  } cases[] = {
      {"\x07", FindingClass::kControl},     {"\r", FindingClass::kControl},
      {"\u0085", FindingClass::kC1},        {"\u202E", FindingClass::kBidi},
      {"\u200F", FindingClass::kBidi},      {"\u2029", FindingClass::kSeparator},
      {"a\uFEFF", FindingClass::kInvisible}, {"\U000E0041", FindingClass::kInvisible},
      {"\u0628\u200C", FindingClass::kInvisible},
  };
  for (const auto& c : cases) {
    Judge judge;
    for (char32_t point : Decode(c.input)) judge.Feed(point);
    // A lone CR and a joiner after a letter are still held when the input ends, so the class can
    // be read only after Finish.
    const std::string out = judge.Finish();
    // The Judge remembers the class of the last replacement, wherever it was. An output ending in
    // '_' shows that it belongs to the last character.
    ASSERT_EQ(out.back(), '_') << c.input;
    EXPECT_EQ(judge.last_class(), c.cls) << c.input;
  }
}

// A unit that is no character (an ill-formed byte, an escape sequence) ends
// what was held and is no base or word for what follows.
TEST(SafeFilter, AReplacedUnitBreaksWordsAndSequences) {
  Judge judge;
  // The joiner waits for a letter to follow, but the ill-formed unit comes first: both become '_',
  // and the letter after them comes too late.
  judge.Feed(0x0628);
  judge.Feed(0x200C);
  judge.FeedReplaced(FindingClass::kIllFormed);
  judge.Feed(0x0628);
  judge.FeedReplaced(FindingClass::kEscape);
  // Here a letter does follow, but the escape before the joiner leaves it no word to join.
  judge.Feed(0x200C);
  judge.Feed(0x0628);
  // The CR is held in case an LF comes. The escape between them settles it as a bare CR, and the
  // LF is then kept alone.
  judge.Feed('\r');
  judge.FeedReplaced(FindingClass::kEscape);
  judge.Feed('\n');
  judge.FeedReplaced(FindingClass::kEscape);
  // The selector finds no base after an escape, and the BOM below is not at the start, even though
  // a replaced unit stands right before it. With the two escapes around the selector these make
  // the four '_' at the end.
  judge.Feed(0xFE0F);
  judge.FeedReplaced(FindingClass::kEscape);
  judge.Feed(0xFEFF);
  EXPECT_EQ(judge.Finish(), "\u0628__\u0628__\u0628__\n____");
}

// After Finish the filter starts anew: a BOM is kept at the start of the
// next input, and nothing held carries over.
TEST(SafeFilter, FinishStartsTheNextInput) {
  Judge judge;
  judge.Feed('a');
  judge.Feed('\r');
  EXPECT_EQ(judge.Finish(), "a_");
  // A bare filter from here on, so that the steps themselves can be looked at and the same object
  // used again after Finish.
  SafeFilter filter;
  filter.Feed(0x0628);
  filter.Feed(0x200D);
  EXPECT_EQ(filter.held(), 1u);
  const SafeStep end = filter.Finish();
  EXPECT_EQ(end.released, 1u);
  EXPECT_TRUE(end.released_verdict.replace);
  // Kept only because Finish put the filter back at the start of an input; in mid-text this BOM
  // would be replaced.
  const SafeStep bom = filter.Feed(0xFEFF);
  EXPECT_FALSE(bom.held);
  EXPECT_FALSE(bom.verdict.replace);
  // If the letter 0x628 from before Finish still counted, this joiner would be held.
  const SafeStep joiner = filter.Feed(0x200D);
  EXPECT_FALSE(joiner.held);  // after a BOM: no word
  EXPECT_TRUE(joiner.verdict.replace);
}

// Random text of the characters the rules are about: whatever the filter
// keeps of them must stand where the rules let it stand.
TEST(SafeFilter, KeepsContextualCharactersOnlyInTheirContext) {
  const char32_t alphabet[] = {
      'a', ' ', '\r', '\n', 0x0628, 0x094D, 0x0915, 0x200C, 0x200D, 0xFE0F, 0xFE0E, 0xE0100,
      0x2764, 0x1F600, 0x1F3FD, 0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE007F, 0xFEFF,
      0x845B, 0x200B};
  // A fixed seed gives the same texts on every run, so a failing one can be reproduced.
  std::mt19937 random(35);
  for (int round = 0; round < 2000; ++round) {
    std::vector<char32_t> text(1 + random() % 24);
    for (char32_t& point : text) point = alphabet[random() % std::size(alphabet)];
    SafeFilter filter;
    std::vector<int> kept;  // -1 not yet settled
    // The index of the oldest character without a verdict. Writing verdicts from here onwards
    // relies on the filter settling characters in the order they were fed.
    std::size_t settled = 0;
    const auto put = [&](std::uint32_t count, const SafeVerdict& verdict) {
      for (std::uint32_t k = 0; k < count; ++k) kept[settled++] = !verdict.replace;
    };
    for (char32_t point : text) {
      // The slot must exist before the step is applied, since the step may settle this character
      // at once.
      kept.push_back(-1);
      const SafeStep step = filter.Feed(point);
      put(step.released, step.released_verdict);
      if (!step.held) put(1, step.verdict);
      ASSERT_EQ(kept.size() - settled, filter.held());
    }
    const SafeStep end = filter.Finish();
    put(end.released, end.released_verdict);
    // Nothing may be left at -1 from here on: the loop below would take it for kept, as it is not
    // zero.
    ASSERT_EQ(settled, text.size());

    std::string shown;
    for (char32_t point : text) shown += Encode(point) + " ";
    for (std::size_t k = 0; k < text.size(); ++k) {
      // The check goes one way: a kept character must have its context, but one replaced without
      // need passes unnoticed. The list kKept guards that side.
      if (!kept[k]) continue;
      const char32_t point = text[k];
      const bool before = k > 0 && kept[k - 1];
      const bool after = k + 1 < text.size() && kept[k + 1];
      if (point == 0x200C || point == 0x200D) {
        EXPECT_TRUE(before) << shown << k;
        // After the virama 0x094D a joiner may end the word, so nothing need follow it; elsewhere
        // the next character must be kept too.
        EXPECT_TRUE(text[k - 1] == 0x094D || after) << shown << k;
      } else if (point == 0xFE0F || point == 0xFE0E || point == 0xE0100) {
        // Testing for a kept neighbour first also keeps the index k - 1 from being used at the
        // start of the text.
        EXPECT_TRUE(before && text[k - 1] != 0xFE0F && text[k - 1] != 0xFE0E &&
                    text[k - 1] != 0xE0100 && text[k - 1] != ' ')
            << shown << k;
      } else if (point >= 0xE0020 && point <= 0xE007F) {
        // Part of base, g, b, e, n, g, cancel.
        const std::u32string flag = {0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F};
        bool inside = false;
        // The flag is seven points long, so one that covers k starts at k - 6 at the earliest: for
        // k = 9 the starts 3 to 9 are tried, for k = 2 just 0 to 2. The length is compared before
        // the iterators are formed, so none passes the end of the text.
        for (std::size_t start = k >= 6 ? k - 6 : 0; start <= k && !inside; ++start) {
          inside = start + flag.size() <= text.size() &&
                   std::u32string(text.begin() + static_cast<std::ptrdiff_t>(start),
                                  text.begin() + static_cast<std::ptrdiff_t>(start + flag.size())) == flag;
        }
        EXPECT_TRUE(inside) << shown << k;
      } else if (point == 0xFEFF) {
        EXPECT_EQ(k, 0u) << shown;
      } else if (point == '\r') {
        EXPECT_TRUE(k + 1 < text.size() && text[k + 1] == '\n') << shown << k;
      } else {
        // The rest of the alphabet may stand anywhere, except the zero-width space, which must
        // never be kept.
        EXPECT_NE(point, 0x200Bu) << shown;
      }
    }
  }
}

// Verdicts of every character fed, in order; the ones not fed are absent.
std::vector<bool> Verdicts(const std::vector<char32_t>& text, const std::vector<bool>& fed) {
  SafeFilter filter;
  std::vector<bool> replaced;
  const auto put = [&](std::uint32_t count, const SafeVerdict& verdict) {
    // Held characters share one verdict but get an entry each, so the result has as many entries
    // as characters were fed, with true for replaced.
    replaced.insert(replaced.end(), count, verdict.replace);
  };
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (!fed[k]) continue;
    const SafeStep step = filter.Feed(text[k]);
    put(step.released, step.released_verdict);
    if (!step.held) put(1, step.verdict);
  }
  const SafeStep end = filter.Finish();
  put(end.released, end.released_verdict);
  return replaced;
}

// Of a run of characters kept anywhere, its first and its last are all the
// filter needs: what a fast path that skips the others relies on.
TEST(SafeFilter, ARunKeptAnywhereCountsByItsEnds) {
  const char32_t alphabet[] = {'a', '\r', '\n', 0x0628, 0x094D, 0x200C, 0x200D, 0xFE0F,
                               0x2764, 0x1F600, 0x1F3FD, 0x1F3F4, 0xE0067, 0xE0062, 0xE0065,
                               0xE006E, 0xE007F, 0xFEFF, 0x845B, 0xE0100, 0x3000, 0x0600};
  std::mt19937 random(36);
  for (int round = 0; round < 3000; ++round) {
    std::vector<char32_t> text(1 + random() % 30);
    for (char32_t& point : text) point = alphabet[random() % std::size(alphabet)];
    std::vector<bool> all(text.size(), true);
    std::vector<bool> ends(text.size(), true);
    // The first and the last character of the text are always fed, having a neighbour on one side
    // only.
    for (std::size_t k = 1; k + 1 < text.size(); ++k) {
      // A character is left out when it and both its neighbours are of classes kept anywhere. With
      // K for such a character and J for another, K K K K J leaves out 1 and 2 and feeds 0, 3 and
      // 4.
      ends[k] = !(KeptAnywhere(unicode::ClassOf(text[k - 1])) &&
                  KeptAnywhere(unicode::ClassOf(text[k])) &&
                  KeptAnywhere(unicode::ClassOf(text[k + 1])));
    }
    const std::vector<bool> whole = Verdicts(text, all);
    std::vector<bool> expected;
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (ends[k]) {
        expected.push_back(whole[k]);
      } else {
        // A character may be skipped only if the full run kept it; otherwise skipping would hide a
        // replacement.
        ASSERT_FALSE(whole[k]);
      }
    }
    // Equal vectors mean that the characters still fed get the same verdicts as in the full run,
    // and that there are as many of them.
    ASSERT_EQ(Verdicts(text, ends), expected) << round;
  }
}

}  // namespace
}  // namespace tidy::testing
