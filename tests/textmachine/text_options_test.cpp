// The rules on top of utf8 and escapes: safe, keep_sgr and drop, and the
// findings of -check; each the same however the input is cut, and at every
// level of the machine.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "textmachine/machine.h"
#include "textmachine/recorded_lines.h"
#include "textmachine/unicode_lookup.h"

namespace tidy::testing {
namespace {

TextMachine MachineWith(TextRules rules, bool lines = true, TextIsa level = BestTextIsa()) {
  FilterSettings settings;
  settings.LinesFlag = lines ? 1 : 0;
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  const TranslationPlan plan =
      MakePlan(CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View()));
  return TextMachine(plan, EscapeReplacement(sets), rules, level);
}

// `text` through CleanTo in pieces ending at `cuts`, each piece handed in
// after what the one before left uncounted, the copy written over the input
// as the driver's buffer has it.
std::string CleanCut(TextMachine machine, std::string_view text, std::vector<std::size_t> cuts) {
  std::string out;
  std::string left;
  std::size_t start = 0;
  cuts.push_back(text.size());
  for (const std::size_t end : cuts) {
    std::string piece = left + std::string(text.substr(start, end - start));
    start = end;
    const bool final = end == text.size();
    auto* bytes = reinterpret_cast<unsigned char*>(piece.data());
    const CleanedCount done = machine.CleanTo(bytes, piece.size(), bytes, final);
    EXPECT_LE(done.produced, done.consumed);
    EXPECT_LE(piece.size() - done.consumed, TextMachine::kMaxUndecided);
    out += piece.substr(0, done.produced);
    left = piece.substr(done.consumed);
  }
  EXPECT_EQ(left, "");
  return out;
}

std::string CleanOnce(TextMachine machine, std::string_view text) {
  return CleanCut(std::move(machine), text, {});
}

constexpr TextRules kDrop{true, true, false, false, true};
constexpr TextRules kSgr{true, true, false, true, false};
constexpr TextRules kSafe{true, true, true, false, false};
constexpr TextRules kSafeDrop{true, true, true, false, true};
constexpr TextRules kSgrDrop{true, true, false, true, true};
const TextRules kAllRules[] = {
    {false, false, false, false, false}, {true, true, false, false, false},
    kDrop, kSgr, kSafe, kSafeDrop, kSgrDrop, {false, true, false, true, true},
    {true, true, true, true, true}, {false, false, false, false, true}};

struct RuleCase {
  const char* name;
  TextRules rules;
  std::string input;
  std::string output;
};

TEST(TextOptions, CasesOfEachRule) {
  const RuleCase cases[] = {
      {"grep colours dropped", kDrop,
       "\x1b[35m\x1b[Ka.c\x1b[m\x1b[K\x1b[36m\x1b[K:\x1b[m\x1b[K\x1b[32m\x1b[K10\x1b[m\x1b[K"
       "\x1b[36m\x1b[K:\x1b[m\x1b[K\x1b[01;31m\x1b[Kint main(\x1b[m\x1b[Kvoid)\n",
       "a.c:10:int main(void)\n"},
      {"diff columns kept", kDrop, "\x1b[32m+\x1b[m\x1b[32madded\x1b[m\n\x1b[31m-old\x1b[m\n",
       "+added\n-old\n"},
      {"man overstrike", kDrop, "N\bNA\bAM\bME\bE\n_\bu_\bs_\be\n", "NAME\nuse\n"},
      {"bold underline", kDrop, "_\bX\bX y\b\n", "X y\n"},
      {"overstrike of UTF-8", kDrop, "\xc3\xa9\b\xc3\xa9 _\b\xc3\xa9", "\xc3\xa9 \xc3\xa9"},
      {"no overstrike over a control", kDrop, "a\b\t_\b\x01", "a\t_"},
      {"OSC 8 link leaves its text", kDrop,
       "see \x1b]8;;https://example.com/a/b\x1b\\the docs\x1b]8;;\x1b\\ now\n", "see the docs now\n"},
      {"unterminated OSC ends at its line", kDrop, "a\x1b]0;title\nnext line\n", "a\nnext line\n"},
      {"controls and ill-formed bytes dropped", kDrop, "a\x01\x7f\xc3\x28\xc2\x9b" "b\n", "a(b\n"},
      {"without utf8 every high byte goes", {false, true, false, false, true}, "\xc3\xa9t\xc3\xa9",
       "t"},
      {"SGR kept, colon forms too", kSgr, "\x1b[1;31mred\x1b[0m \x1b[38:2::255:0:0mx\x1b[m",
       "\x1b[1;31mred\x1b[0m \x1b[38:2::255:0:0mx\x1b[m"},
      {"private marker, intermediate and other finals replaced", kSgr,
       "\x1b[?25h\x1b[1 m\x1b[2J\x1b[<1m.", std::string(20, ' ') + "."},
      {"an SGR cut by a line end is no SGR", kSgr, "\x1b[31\nx", "    \nx"},
      {"SGR kept, the rest dropped", kSgrDrop, "\x1b[1m\x1b[Kb\x1b]0;t\a\x01", "\x1b[1mb"},
      {"bare CR replaced, CR LF kept", kSafe, "ok\rFAILED\r\n", "ok FAILED\r\n"},
      {"invisible characters replaced", kSafe,
       "a\xe2\x80\x8b" "b\xf3\xa0\x81\x81\xe2\x80\x8e" "c", "a   b       c"},
      {"ZWJ in an emoji sequence kept",
       kSafe, "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 x\xe2\x80\x8dy",
       "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9 x   y"},
      {"a BOM kept at the start only", kSafeDrop, "\xef\xbb\xbf" "a\xef\xbb\xbf" "b",
       "\xef\xbb\xbf" "ab"},
      {"safe dropping", kSafeDrop, "ok\rFAILED\n\x1b[31mx\xe2\x80\xae\n", "okFAILED\nx\n"},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanOnce(MachineWith(c.rules), c.input), c.output);
    // Cut anywhere, the same.
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      EXPECT_EQ(CleanCut(MachineWith(c.rules), c.input, {cut}), c.output) << "cut at " << cut;
    }
  }
}

TEST(TextOptions, ALongCandidateIsDecidedInLinearTime) {
  // ESC [ and a million ';': no SGR (it passes the bound), each byte once.
  const std::string input = "\x1b[" + std::string(1000000, ';') + "mok";
  std::vector<std::size_t> cuts;
  for (std::size_t at = 1; at < input.size(); at += 100) cuts.push_back(at);
  for (const TextRules rules : {kSgr, kSgrDrop}) {
    const std::string whole = CleanOnce(MachineWith(rules), input);
    EXPECT_EQ(whole, rules.drop ? "ok" : std::string(input.size() - 2, ' ') + "ok");
    EXPECT_EQ(CleanCut(MachineWith(rules), input, cuts), whole);
  }
  // The longest SGR kept, one byte more replaced.
  const std::string longest = "\x1b[" + std::string(kMaxSgrBytes - 3, '1') + "m";
  EXPECT_EQ(CleanOnce(MachineWith(kSgr), longest), longest);
  EXPECT_EQ(CleanOnce(MachineWith(kSgrDrop), "\x1b[1" + longest.substr(2)), "");
}

// Random text of the bytes the rules care about.
std::string RandomText(std::mt19937& random, std::size_t length) {
  static const std::vector<std::string> kParts = {
      "a", "_", "\b", "\r", "\n", "\t", "\x1b", "[", "]", "m", ";", ":", "1", "?", " ", "\a",
      "\x1b\\", "\xc3\xa9", "\xe2\x80\x8b", "\xe2\x80\x8d", "\xef\xbb\xbf", "\xf0\x9f\x91\xa8",
      "\xf3\xa0\x81\x81", "\xf3\xa0\x81\xbf", "\xf0\x9f\x8f\xb4", "\xc2\x9b", "\xff", "\xe2\x80"};
  std::string text;
  while (text.size() < length) text += kParts[random() % kParts.size()];
  return text;
}

TEST(TextOptions, EveryCutAndEveryLevelGiveTheWholeCopy) {
  std::mt19937 random(35);
  for (int round = 0; round < 300; ++round) {
    const std::string input = RandomText(random, 40 + random() % 200);
    for (const TextRules& rules : kAllRules) {
      const std::string whole = CleanOnce(MachineWith(rules, round % 2 == 0, TextIsa::kScalar), input);
      std::vector<std::size_t> cuts;
      for (std::size_t at = random() % 7; at < input.size(); at += 1 + random() % 9) cuts.push_back(at);
      EXPECT_EQ(CleanCut(MachineWith(rules, round % 2 == 0), input, cuts), whole);
      for (const TextIsa level : AllTextIsas()) {
        if (!TextIsaSupported(level)) continue;
        EXPECT_EQ(CleanOnce(MachineWith(rules, round % 2 == 0, level), input), whole)
            << TextIsaName(level);
      }
      if (!rules.drop) {
        EXPECT_EQ(whole.size(), input.size());
      }
    }
  }
}

TEST(TextOptions, PiecesCutAfterLineEndsCleanedApart) {
  std::mt19937 random(33);
  for (int round = 0; round < 300; ++round) {
    std::string input = RandomText(random, 60 + random() % 200);
    // A BOM at the start of a piece is at the start of its input: kept there.
    for (std::size_t at = input.find("\n\xef\xbb\xbf"); at != std::string::npos;
         at = input.find("\n\xef\xbb\xbf")) {
      input.erase(at + 1, 3);
    }
    for (const TextRules& rules : kAllRules) {
      std::string apart;
      for (std::size_t start = 0; start < input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size() - 1) + 1;
        apart += CleanOnce(MachineWith(rules), input.substr(start, end - start));
        start = end;
      }
      EXPECT_EQ(apart, CleanOnce(MachineWith(rules), input));
    }
  }
}

// The report of `text` checked in pieces ending at `cuts`.
std::string Findings(TextRules rules, std::string_view text, std::vector<std::size_t> cuts,
                     TextIsa level = BestTextIsa()) {
  RecordedLines lines;
  CheckSettings settings;
  settings.utf8 = rules.utf8 || rules.safe;
  CheckReport report(settings, lines);
  report.StartFile("f");
  TextMachine machine = MachineWith(rules, true, level);
  std::string left;
  std::size_t start = 0;
  cuts.push_back(text.size());
  for (const std::size_t end : cuts) {
    const std::string piece = left + std::string(text.substr(start, end - start));
    start = end;
    const std::size_t done =
        machine.Check(reinterpret_cast<const unsigned char*>(piece.data()), piece.size(),
                      end == text.size(), report);
    left = piece.substr(done);
  }
  EXPECT_EQ(left, "");
  report.EndFile();
  return lines.findings + lines.summaries;
}

// Long text of several scripts that the rules keep, with one thing the
// other rules act on (or a lead that looks like one) at every offset of two
// steps of the vector looks: each level's copy and report are the plain
// machine's.
TEST(TextOptions, EveryLevelStopsWhereTheRulesActInLongText) {
  std::string text;
  while (text.size() < 600) {
    text += "caf\xc3\xa9 \xd0\x96 \xe7\x94\xb0 \xf0\x9f\x98\x80 \xe3\x81\x82 \xd8\xa8 ok\tline\n";
  }
  const std::string intruders[] = {
      "\xe2\x80\x8b",      // zero-width space
      "\xef\xbb\xbf",      // BOM
      "\xf3\xa0\x81\x81",  // a tag
      "\xe2\x80\x8d",      // ZWJ between words
      "\xd8\x8c",          // a lead with a stopping pair, kept
      "\xe2\x80\x94",      // an em dash, after the lead of a ZWSP
      "\xe2\x80\xae",      // a bidi override
      "x\by",               // an overstrike that is none
      "a\ba",               // one that is
      "\r",                 // a bare CR
      "\x1b[1m",             // a colour
      "\xc2\xad",           // a soft hyphen
  };
  for (const TextRules& rules : kAllRules) {
    for (const std::string& intruder : intruders) {
      for (std::size_t at = 256; at < 256 + 70; ++at) {
        const std::string input = text.substr(0, at) + intruder + text.substr(at);
        const std::string copy = CleanOnce(MachineWith(rules, true, TextIsa::kScalar), input);
        const std::string report = Findings(rules, input, {}, TextIsa::kScalar);
        for (const TextIsa level : AllTextIsas()) {
          if (!TextIsaSupported(level) || level == TextIsa::kScalar) continue;
          ASSERT_EQ(CleanOnce(MachineWith(rules, true, level), input), copy)
              << TextIsaName(level) << " at " << at;
          ASSERT_EQ(Findings(rules, input, {at + 1}, level), report)
              << TextIsaName(level) << " at " << at;
        }
      }
    }
  }
}

TEST(TextOptions, CheckReportsEachReplacedRunWithItsClass) {
  const struct {
    TextRules rules;
    std::string input;
    std::string report;
  } cases[] = {
      {{true, true}, "ok\n\x1b[31mred\x1b[0m\x01\x02\xc2\x85\xe2\x80\xae" "b\xff\n",
       "f:2:1: escape at byte 3 (5 bytes: 1b 5b 33 31 6d)\n"
       "f:2:9: escape at byte 11 (4 bytes: 1b 5b 30 6d)\n"
       "f:2:13: control at byte 15 (2 bytes: 01 02)\n"
       "f:2:15: c1 at byte 17 (2 bytes: c2 85)\n"
       "f:2:16: bidi at byte 19 (3 bytes: e2 80 ae)\n"
       "f:2:18: ill-formed at byte 23 (1 bytes: ff)\n"
       "f: 6 findings: 1 control, 1 c1, 2 escape, 1 ill-formed, 1 bidi\n"},
      {{false, false}, "\xc3\xa9\x90\n", "f:1:1: non-ascii at byte 0 (2 bytes: c3 a9)\n"
                                          "f:1:3: c1 at byte 2 (1 bytes: 90)\n"
                                          "f: 2 findings: 1 c1, 1 non-ascii\n"},
      {kSgr, "\x1b[1mx\x1b[?25h\n", "f:1:6: escape at byte 5 (6 bytes: 1b 5b 3f 32 35 68)\n"
                                    "f: 1 finding: 1 escape\n"},
      {kSafe, "ok\rno\r\nx\xe2\x80\x8b\xf3\xa0\x81\x81y",
       "f:1:3: control at byte 2 (1 bytes: 0d)\n"
       "f:2:2: invisible at byte 8 (7 bytes: e2 80 8b f3 a0 81 81)\n"
       "f: 2 findings: 1 control, 1 invisible\n"},
      {{true, true}, "clean\ttext \xc3\xa9\n", "f: no findings\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string whole = Findings(c.rules, c.input, {});
    EXPECT_EQ(whole, c.report);
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      EXPECT_EQ(Findings(c.rules, c.input, {cut}), whole) << "cut at " << cut;
    }
  }
}

TEST(TextOptions, CheckFindsWhatCleaningReplaces) {
  // Every byte the copy changes is in a finding, and no other.
  std::mt19937 random(10);
  for (int round = 0; round < 200; ++round) {
    // No backspace: an overstrike drops a character that stays.
    std::string input = RandomText(random, 30 + random() % 100);
    std::erase(input, '\b');
    for (const TextRules& rules : kAllRules) {
      if (rules.drop) continue;
      TextRules dropping = rules;
      dropping.drop = true;
      const std::string report = Findings(rules, input, {});
      std::size_t replaced = 0;
      for (std::size_t at = report.find(" ("); at != std::string::npos;
           at = report.find(" (", at + 1)) {
        replaced += std::stoul(report.substr(at + 2));
      }
      EXPECT_EQ(replaced, input.size() - CleanOnce(MachineWith(dropping), input).size()) << report;
    }
  }
}

// The fast way through -safe text skips characters by their first two
// bytes: every character the filter may replace or hold must be caught by
// them, and most text must not be.
TEST(TextOptions, SafeStartsCatchEveryCharacterTheFilterActsOn) {
  std::size_t acted = 0;
  std::size_t caught_too = 0;
  for (char32_t point = 0x80; point <= 0x10FFFF; ++point) {
    if (point >= 0xD800 && point <= 0xDFFF) continue;
    unsigned char bytes[4];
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
    const bool caught = SafeMayAct(bytes[0], bytes[1]);
    if (!KeptAnywhere(unicode::ClassOf(point))) {
      ++acted;
      ASSERT_TRUE(caught) << std::hex << static_cast<std::uint32_t>(point);
    } else if (caught) {
      ++caught_too;
    }
  }
  EXPECT_GT(acted, 0u);
  // Latin, Cyrillic, CJK and emoji text goes the fast way.
  for (const char* text : {"\xc3\xa9", "\xd0\x96", "\xe7\x94\xb0", "\xf0\x9f\x98\x80"}) {
    EXPECT_FALSE(SafeMayAct(static_cast<unsigned char>(text[0]), static_cast<unsigned char>(text[1])))
        << text;
  }
  EXPECT_LT(caught_too, 0x10FFFFu / 8);
}

}  // namespace
}  // namespace tidy::testing
