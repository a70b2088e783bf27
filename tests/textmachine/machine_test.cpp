// The text machine of "utf8" and "esc": what it keeps and replaces, that a
// cut anywhere in the input changes nothing, and that the fast path gives
// the plain machine's bytes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "support/text_pieces.h"
#include "textmachine/machine.h"

namespace tidy::testing {
namespace {

// Bytes written as "\e" for ESC, "\xHH", "\a", "\t", "\r", "\n", "\\", the
// rest as they stand: readable sequences without C++'s greedy hex escapes.
std::string Bytes(std::string_view notation) {
  std::string bytes;
  for (std::size_t at = 0; at < notation.size(); ++at) {
    if (notation[at] != '\\' || at + 1 == notation.size()) {
      bytes += notation[at];
      continue;
    }
    const char kind = notation[++at];
    switch (kind) {
      case 'e': bytes += '\x1b'; break;
      case 'a': bytes += '\a'; break;
      case 't': bytes += '\t'; break;
      case 'r': bytes += '\r'; break;
      case 'n': bytes += '\n'; break;
      case 'x':
        bytes += static_cast<char>(std::stoi(std::string(notation.substr(at + 1, 2)), nullptr, 16));
        at += 2;
        break;
      case '\\': bytes += '\\'; break;
      default: ADD_FAILURE() << "no such escape: \\" << kind;
    }
  }
  return bytes;
}

struct Options {
  bool utf8 = false;
  bool escapes = false;
  bool lines = false;
  bool crlf = false;
  bool safe = false;
  bool keep_sgr = false;
  bool drop = false;
  std::string text = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
};

// The setup of a machine for `options`.
TextSetup SetupFor(const Options& options) {
  FilterSettings settings;
  settings.LinesFlag = options.lines ? 1 : 0;
  settings.CrlfFlag = options.crlf ? 1 : 0;
  settings.ReplacementText = options.text;
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  const TranslationPlan plan = MakePlan(CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View()));
  return MakeTextSetup(plan, EscapeReplacement(sets),
                       {options.utf8, options.escapes, options.safe, options.keep_sgr, options.drop});
}

TextMachine MachineFor(const Options& options, TextIsa level = BestTextIsa()) {
  const TextSetup setup = SetupFor(options);
  return TextMachine(setup.plan, setup.escape_byte, setup.rules, level);
}

// The byte of the replacement text for `value`: its place among 0-31 and
// 127-255, in turn over the text.
char ReplacementFor(const Options& options, unsigned char value) {
  const std::size_t place = value < 32 ? value : value - 95u;
  return options.text[place % options.text.size()];
}

// What `mask` says of each input byte: '.' kept, 'r' replaced by its own
// replacement, 'e' replaced by the replacement of ESC.
std::string Expected(std::string_view input, std::string_view mask, const Options& options) {
  std::string out(input);
  for (std::size_t at = 0; at < out.size(); ++at) {
    if (mask[at] == 'r') out[at] = ReplacementFor(options, static_cast<unsigned char>(input[at]));
    if (mask[at] == 'e') out[at] = ReplacementFor(options, 27);
  }
  return out;
}

std::string CleanedInPieces(TextMachine machine, const std::string& input,
                            const std::vector<std::size_t>& cuts, bool fast) {
  const PiecesResult result = CleanInPieces(machine, input, cuts, fast);
  EXPECT_EQ(result.left_open, "");
  return result.out;
}

std::string CleanWhole(const Options& options, const std::string& input, bool fast = false) {
  return CleanedInPieces(MachineFor(options), input, {}, fast);
}

std::vector<TextIsa> SupportedLevels() {
  std::vector<TextIsa> levels;
  for (const TextIsa level : AllTextIsas()) {
    if (TextIsaSupported(level)) levels.push_back(level);
  }
  return levels;
}

struct MaskCase {
  const char* input;
  const char* mask;
};

void ExpectMasks(const Options& options, const std::vector<MaskCase>& cases) {
  for (const MaskCase& c : cases) {
    const std::string input = Bytes(c.input);
    SCOPED_TRACE(c.input);
    ASSERT_EQ(input.size(), std::string_view(c.mask).size()) << "the mask is a byte too long or short";
    const std::string expected = Expected(input, c.mask, options);
    EXPECT_EQ(CleanWhole(options, input), expected);
    for (const TextIsa level : SupportedLevels()) {
      EXPECT_EQ(CleanedInPieces(MachineFor(options, level), input, {}, true), expected)
          << TextIsaName(level);
    }
  }
}

TEST(CleanEscapes, ControlSequencesGoWhole) {
  ExpectMasks({.escapes = true, .lines = true},
              {{R"(status: \e[1;31mFAILED\e[0m)", "........reeeeee......reee"},
               {R"(\e[?1049h)", "reeeeeee"},
               {R"(\e[38:2:255:0:0mX)", "reeeeeeeeeeeeee."},
               {R"(\e[1 qX)", "reeee."},
               {R"(\e[KerrorX)", "ree......"},
               {R"(a\x9b)", ".r"}});
}

TEST(CleanEscapes, StringsEndAtTheirTerminatorOrBeforeTheLineEnd) {
  ExpectMasks({.escapes = true, .lines = true},
              {{R"(\e]0;title\aX)", "reeeeeeeer."},
               {R"(\e]0;t\e\\X)", "reeeere."},
               {R"(\e]0;t\nX)", "reeee.."},
               {R"(\e]0;t\r\nX)", "reeeee.."},
               {R"(\e]0;ab)", "reeeee"},
               {R"(\ePq#0\e\\X)", "reeeere."},
               {R"(\eXsos\e\\X)", "reeeere."},
               {R"(\e^pm\aX)", "reeer."},
               {R"(\e_apc\e\\X)", "reeeere."},
               {R"(\e]8;;http://x\e\\link\e]8;;\e\\)", "reeeeeeeeeeeere....reeeere"},
               {R"(\e]0;caf\xe9\aX)", "reeeeeerr."},
               {R"(\e]0;a\x18X)", "reeeer."},
               {R"(\e]0;a\e[mX)", "reeeeree."}});
}

TEST(CleanEscapes, OtherEscapeSequences) {
  ExpectMasks({.escapes = true, .lines = true},
              {{R"(\e(BX)", "ree."}, {R"(\e7X)", "re."}, {R"(\e=X)", "re."}, {R"(\e#8X)", "ree."},
               {R"(\e \x7f)", "rer"}, {R"(\e\e)", "rr"}, {R"(\e)", "r"}});
}

TEST(CleanEscapes, AnInterruptedSequenceEndsBeforeTheByteThatBreaksIt) {
  ExpectMasks({.escapes = true, .lines = true},
              {{R"(\e[31\x18X)", "reeer."},
               {R"(\e[31\x1aX)", "reeer."},
               {R"(\e[3\e[0mX)", "reereee."},
               {R"(\e\x7fX)", "rr."},
               {R"(\e[ 1mX)", "ree..."},
               {R"(\e[1;2\x80X)", "reeeer."},
               {R"(\e(\nX)", "re.."},
               {R"(\e[31\tX)", "reee.."}});
}

// A C1 control opens nothing: it is replaced one for one, like a C0
// control, and the text after it stays. Inside a string it is part of the
// string; inside any other sequence a byte that ends it, as any byte above
// 127 does.
TEST(CleanEscapes, ACOneControlIsJudgedAlone) {
  ExpectMasks({.escapes = true, .lines = true},
              {// wget's quotes, Cyrillic and Czech in UTF-8 read byte by byte
               {R"(Saving to: \xe2\x80\x98/dev/null\xe2\x80\x99)", "...........rrr.........rrr"},
               {R"(\xd0\x9f\xd1\x80\xd0\xb8: build OK)", "rrrrrr.........."},
               {R"(P\xc5\x99\xc3\xadli\xc5\xa1 \xc4\x9bkrt)", ".rrrr..rr.rr..."},
               // cp1252 and cp1250 letters that are C1 bytes, in a CSV row
               {R"(42,Ke\x9b,Berlin,\x9e\x9dx)", ".....r........rr."},
               {R"(\x9b31mX\x9d0;t\x9cX\x900q)", "r....r...r.r.."},
               // in a string, part of it; ST is ESC \ alone
               {R"(\e]0;a\x9cb\aX)", "reeeerer."},
               {R"(\e]0;\x9b1m\x9d\aX)", "reeereerr."},
               // a CSI or ESC sequence ends before it
               {R"(\e[\x9b1mX)", "rer..."},
               {R"(\e[1;2\x9cX)", "reeeer."},
               {R"(\e(\x9bX)", "rer."}});
  ExpectMasks({.utf8 = true, .escapes = true, .lines = true},
              {// the mojibake of a closing curly quote
               {R"(he said \xc3\xa2\xc2\x80\xc2\x9d and more)", "..........rrrr........."},
               {R"(\xc2\x9b31mX\xc2\x9d0;t\xc2\x9cX)", "rr....rr...rr."},
               {R"(\e]0;a\xc2\x9cb\aX)", "reeeerrer."},
               {R"(\e[1\xc2\x9bmX)", "reerr.."},
               {R"(\e#\xc2\x90X)", "rerr."}});
  // With "crlf" every byte alone stays, C1 controls too.
  ExpectMasks({.escapes = true, .crlf = true}, {{R"(\x9b31m\x9d0;\x9cX)", "........."}});
  ExpectMasks({.utf8 = true, .escapes = true, .crlf = true},
              {{R"(\xc2\x9b31m\xc2\x9dX)", "........"}});
}

TEST(CleanEscapes, ControlsOutsideSequencesAreReplacedAsWithoutTheOption) {
  ExpectMasks({.escapes = true}, {{R"(a\tb\r\n\x9c\x85\xff)", ".r.rrrrr"}});
  ExpectMasks({.escapes = true, .lines = true}, {{R"(\e[31\t)", "reee."}});
}

TEST(CleanUtf8, WellFormedCharactersStay) {
  ExpectMasks({.utf8 = true},
              {{R"(na\xc3\xafve r\xc3\xa9sum\xc3\xa9)", "..............."},
               {R"(\xe7\x94\xb0\xe4\xb8\xad)", "......"},
               {R"(\xd0\x96\xf0\x9f\x98\x80)", "......"},
               {R"(\xc2\xa0\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf)", "..............."},
               {R"(\e[31m)", "r...."},
               {R"(\t\x7f\x00)", "rrr"}});
  ExpectMasks({.utf8 = true, .lines = true}, {{R"(\t\r\n\x7f\xc3\xa9)", "...r.."}});
}

TEST(CleanUtf8, HiddenCharactersAreReplaced) {
  ExpectMasks({.utf8 = true},
              {{R"(\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f)", "rrrrrrrr"},
               {R"(\xe2\x80\xaa\xe2\x80\xae\xe2\x81\xa6\xe2\x81\xa9)", "rrrrrrrrrrrr"},
               {R"(\xe2\x80\xa8\xe2\x80\xa9)", "rrrrrr"},
               {R"(\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa)", "............"}});
}

TEST(CleanUtf8, IllFormedBytesAreReplacedOneForOne) {
  ExpectMasks({.utf8 = true},
              {// overlong forms
               {R"(\xc0\x80\xc1\xbf)", "rrrr"},
               {R"(\xe0\x80\x80\xe0\x9f\xbf)", "rrrrrr"},
               {R"(\xf0\x80\x80\x80\xf0\x8f\xbf\xbf)", "rrrrrrrr"},
               // surrogates
               {R"(\xed\xa0\x80\xed\xbf\xbf)", "rrrrrr"},
               // above U+10FFFF, and bytes that never start a character
               {R"(\xf4\x90\x80\x80\xf5\x80\xff\xfe)", "rrrrrrrr"},
               // maximal subparts: a truncated or stray byte never takes the next character
               {R"(a\xf1\x80\x80\xe1\x80\xc2b\x80c\x80\xbfd)", ".rrrrrr.r.rr."},
               {R"(\xe2\x82\xc3\xa9)", "rr.."},
               {R"(\xf0\x9f\x98A)", "rrr."},
               {R"(\x80\xc3\xa9)", "r.."},
               {R"(\xed\xa0\xe7\x94\xb0)", "rr..."},
               {R"(a\xe2\x82)", ".rr"},
               {R"(\xf0\x9f\x98)", "rrr"}});
}

TEST(CleanUtf8, CrlfMakesItChangeNothing) {
  ExpectMasks({.utf8 = true, .crlf = true}, {{R"(\xc2\x85\xff\xe2\x80\xae\xed\xa0\x80\t\x00)", "..........r"}});
}

TEST(CleanBoth, CFormsAreTheirUtf8Encodings) {
  ExpectMasks({.utf8 = true, .escapes = true, .lines = true},
              {{R"(\x9b31mX)", "r...."},
               {R"(\e]0;\xc3\xa9\aX)", "reeeeer."},
               {R"(\e]0;\xe2\x80\x9cq\aX)", "reeeeeeer."},
               {R"(\e]0;\xe2\x80\xae\aX)", "reeerrrr."},
               {R"(\e]0;\xff\aX)", "reeerr."},
               {R"(\e]0;\xc2\x9b1mX)", "reeerreee"},
               {R"(\e[1\xc3\xa9X)", "ree..."},
               {R"(caf\xc3\xa9 \e[1m\xe7\x94\xb0\e[0m)", "......reee...reee"}});
  // With "crlf" every byte alone is kept: a sequence becomes ESC's replacement.
  ExpectMasks({.utf8 = true, .escapes = true, .crlf = true},
              {{R"(\e[31mX\x00\xc2\x85)", "reeee.r.."}});
}

TEST(CleanBoth, AOneByteReplacementReplacesTheWholeSequenceByIt) {
  const Options options{.utf8 = true, .escapes = true, .lines = true, .text = "."};
  EXPECT_EQ(CleanWhole(options, Bytes(R"(status: \e[1;31mFAILED\e[0m\n)")),
            "status: .......FAILED....\n");
  EXPECT_EQ(CleanWhole(options, Bytes(R"(\e]0;\xe7\x94\xb0\a\xe7\x94\xb0)")), "........\xe7\x94\xb0");
}

// Every input of the tables above and a few more, with each rule set.
std::vector<std::string> SplitSamples() {
  std::vector<std::string> samples;
  for (const char* notation :
       {R"(status: \e[1;31mFAILED\e[0m)", R"(\e]0;t\xc3\xa9tle\e\\X\e]0;ab\ncd)", R"(\e(B\e7\e#8)",
        R"(\xc2\x9b31m\xc2\x9d0;t\xc2\x9c\x9b31m\x9d0;\x9c)", R"(a\xf1\x80\x80\xe1\x80\xc2b\x80c\x80\xbfd)",
        R"(\xf0\x9f\x98\x80\xe2\x80\xae\xed\xa0\x80\xf4\x90\x80\x80\xe7\x94\xb0)",
        R"(\e[31\x18X\e]0;a\e[mX\e]8;;u\alink)"}) {
    samples.push_back(Bytes(notation));
  }
  return samples;
}

// The rules the levels take.
std::vector<Options> LevelRuleSets() {
  return {{.escapes = true}, {.utf8 = true}, {.utf8 = true, .escapes = true, .lines = true},
          {.utf8 = true, .escapes = true, .crlf = true}};
}

// And those that run through the plain machine's general path at any level.
std::vector<Options> RuleSets() {
  std::vector<Options> sets = LevelRuleSets();
  sets.insert(sets.end(), {{.lines = true, .safe = true},
          {.utf8 = true, .escapes = true, .lines = true, .keep_sgr = true},
          {.utf8 = true, .escapes = true, .lines = true, .drop = true},
          {.escapes = true, .keep_sgr = true, .drop = true}});
  return sets;
}

// Each level of the fast path, as a test of its own.
class AtEachLevel : public ::testing::TestWithParam<TextIsa> {
 protected:
  TextMachine Fast(const Options& options) const { return MachineFor(options, GetParam()); }
  std::string FastWhole(const Options& options, const std::string& input) const {
    return CleanedInPieces(Fast(options), input, {}, true);
  }
};

INSTANTIATE_TEST_SUITE_P(Levels, AtEachLevel, ::testing::ValuesIn(SupportedLevels()),
                         [](const ::testing::TestParamInfo<TextIsa>& level) {
                           return std::string(TextIsaName(level.param));
                         });

// The samples alone, and each after text long enough for the vector steps,
// twice, so that a cut falls in every place of a vector step too.
TEST_P(AtEachLevel, EveryCutGivesTheWholeResult) {
  const std::string calm = Bytes(R"(a log line, caf\xc3\xa9 \xe7\x94\xb0 ok \e[1mbold\e[0m and the rest\n)");
  for (const Options& options : RuleSets()) {
    for (const std::string& sample : SplitSamples()) {
      SCOPED_TRACE(sample);
      for (const std::string& input : {sample, calm + calm + sample + calm + sample + calm}) {
        const std::string whole = CleanWhole(options, input);
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
          EXPECT_EQ(CleanedInPieces(Fast(options), input, {cut}, true), whole) << "cut " << cut;
          EXPECT_EQ(CleanedInPieces(MachineFor(options), input, {cut}, false), whole) << "cut " << cut;
        }
        std::vector<std::size_t> every(input.size());
        for (std::size_t at = 0; at < every.size(); ++at) every[at] = at;
        EXPECT_EQ(CleanedInPieces(Fast(options), input, every, true), whole) << "byte by byte";
      }
    }
  }
}

// A file cut after any line end, each piece cleaned by a run of its own,
// gives the file's own output: after LF the machine is always between
// sequences at the start of a character. So for every option set, "lines"
// or not.
TEST_P(AtEachLevel, PiecesCutAfterLineEndsCleanedApartGiveTheWholeOutput) {
  std::mt19937 gen(7);
  const std::vector<std::string> pieces = {
      "text ", "\x1b[1;31m", "\x1b]0;title", "\x1b]8;;http://x\x1b\\", "\x1b", "[", "\x1bP", "\xc3\xa9",
      "\xe7\x94\xb0", "\xe7\x94", "\xf0\x9f\x98\x80", "\xf0\x9f", "\xc2\x9b", "\x9b", "\x9d", "\n",
      "\r\n", "\t", "\x1b[3", "\xff", "\x18", "0123456789abcdefghijklmnopqrstuvwxyz0123456789"};
  std::vector<Options> option_sets;
  for (const bool lines : {false, true}) {
    for (const bool crlf : {false, true}) {
      for (const char* text : {"abcdefghijklmnopqrstuvwxyz", " ", "."}) {
        for (int rules = 1; rules < 4; ++rules) {
          option_sets.push_back({.utf8 = (rules & 1) != 0, .escapes = (rules & 2) != 0,
                                 .lines = lines, .crlf = crlf, .text = text});
        }
        for (int rules = 0; rules < 4; ++rules) {
          option_sets.push_back({.utf8 = true, .escapes = true, .lines = lines, .crlf = crlf,
                                 .safe = rules == 0, .keep_sgr = (rules & 1) != 0,
                                 .drop = (rules & 2) != 0, .text = text});
        }
      }
    }
  }
  for (const Options& options : option_sets) {
    for (int round = 0; round < 20; ++round) {
      std::string input;
      while (input.size() < 2000) input += pieces[gen() % pieces.size()];
      const std::string whole = CleanWhole(options, input);
      std::string joined;
      std::size_t start = 0;
      for (std::size_t at = 0; at < input.size(); ++at) {
        if (input[at] != '\n' || gen() % 3 == 0) continue;
        joined += FastWhole(options, input.substr(start, at + 1 - start));
        start = at + 1;
      }
      joined += FastWhole(options, input.substr(start));
      ASSERT_EQ(joined, whole) << "lines " << options.lines << ", crlf " << options.crlf << ", utf8 "
                               << options.utf8 << ", esc " << options.escapes;
    }
  }
}

// The fast path against the plain machine on every input of two bytes and
// every input of three bytes of an alphabet that holds each kind of byte,
// between printable stretches long enough for the vector scan: at the start
// of a vector, across the end of one with room after it for the paths that
// look 64 bytes ahead, and after a stray byte.
TEST_P(AtEachLevel, EqualsThePlainMachineOnShortInputs) {
  const std::string plain = "0123456789abcdefghij";
  const std::string before = plain + "klmnopqrst";
  const std::string after = plain + plain;
  std::string stray = before;
  stray[0] = '\xff';
  const std::string alphabet =
      Bytes(R"(\x00\a\t\n\x18\x1a\e (0;?@[\\]PX^_m\x7f\x80\x90\x9b\x9c\x9d\x81\xa0\xa8\xae\xbf\xc0\xc2\xe0\xe2\xed\xf0\xf4\xf5\xff)");
  std::vector<std::string> inputs;
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      inputs.push_back({static_cast<char>(first), static_cast<char>(second)});
    }
  }
  for (const char a : alphabet) {
    for (const char b : alphabet) {
      for (const char c : alphabet) inputs.push_back({a, b, c});
    }
  }
  // Every character of three bytes and what its start may meet instead.
  std::vector<std::string> threes;
  for (int lead = 0xE0; lead <= 0xEF; ++lead) {
    for (int second = 0x80; second <= 0xBF; ++second) {
      for (int third = 0; third < 256; ++third) {
        threes.push_back({static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third)});
      }
    }
  }
  // One-byte replacements too, which the vector paths write in one store.
  std::vector<Options> rule_sets = LevelRuleSets();
  rule_sets.push_back({.utf8 = true, .escapes = true, .lines = true, .text = " "});
  rule_sets.push_back({.utf8 = true, .text = "."});
  rule_sets.push_back({.escapes = true, .lines = true, .text = " "});
  for (const Options& options : rule_sets) {
    int differences = 0;
    const auto compare = [&](const std::string& core) {
      const std::string input = plain + core + plain;
      if (FastWhole(options, input) != CleanWhole(options, input)) ++differences;
      if (FastWhole(options, core) != CleanWhole(options, core)) ++differences;
      if (!options.utf8) return;
      const std::string across = before + core + after;
      if (FastWhole(options, across) != CleanWhole(options, across)) ++differences;
      // After a stray byte, where each byte is judged on its own.
      const std::string rough = stray + core + after;
      if (FastWhole(options, rough) != CleanWhole(options, rough)) ++differences;
    };
    for (const std::string& core : inputs) compare(core);
    // The characters of three with both kinds of replacement, in text and
    // after a stray byte.
    if (options.utf8 && options.escapes && options.lines) {
      for (const std::string& core : threes) {
        for (const std::string& input : {plain + core + plain, stray + core + after}) {
          if (FastWhole(options, input) != CleanWhole(options, input)) ++differences;
        }
      }
    }
    EXPECT_EQ(differences, 0);
  }
}

// Long random inputs rich in sequences and UTF-8, cut at random places.
TEST_P(AtEachLevel, EqualsThePlainMachineOnRandomInputs) {
  std::mt19937 gen(23);
  const std::vector<std::string> pieces = {
      "plain text ", "\x1b[1;31m", "\x1b]0;title\a", "\x1b", "[", "\xc3\xa9", "\xe7\x94\xb0",
      "\xf0\x9f\x98\x80", "\xc2\x9b", "\x9b", "\x9c", "\xe2\x80\xae", "\n", "\t", "\xed\xa0\x80",
      "\xff", "\x18", "0123456789abcdefghijklmnopqrstuvwxyz", "\xc2\x85", "\xc2\xa0",
      "\xe2\x80\xa8", "\xe2\x80\x94", "\xe2\x81\xa6", "\xe0\xa0\x80", "\xe0\x9f\xbf",
      "\xed\x9f\xbf", "\xf0\x90\x80\x80", "\xf0\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf",
      "\xf4\x90\x80\x80", "\xc1\xbf", "\xd0\x96\xd0\xb6"};
  {
    const TextIsa isa = GetParam();
    // A one-byte replacement too, which the vector paths write in one store.
    std::vector<Options> rule_sets = RuleSets();
    rule_sets.push_back({.utf8 = true, .escapes = true, .lines = true, .text = " "});
    rule_sets.push_back({.utf8 = true, .text = "."});
    rule_sets.push_back({.escapes = true, .lines = true, .text = " "});
    for (const Options& options : rule_sets) {
      for (int round = 0; round < 100; ++round) {
        std::string input;
        while (input.size() < 3000) {
          if (gen() % 8 == 0) {
            input += static_cast<char>(gen() & 0xFF);
          } else {
            input += pieces[gen() % pieces.size()];
          }
        }
        std::vector<std::size_t> cuts;
        for (std::size_t at = gen() % 200; at < input.size(); at += 1 + gen() % 400) cuts.push_back(at);
        const std::string expected = CleanedInPieces(MachineFor(options), input, {}, false);
        ASSERT_EQ(CleanedInPieces(MachineFor(options, isa), input, cuts, true), expected);
        if (!options.drop) {
          ASSERT_EQ(expected.size(), input.size());
        }
      }
    }
  }
}

// Colour sequences kept by keep_sgr, and those next to them that are not,
// at every place of the vector steps: after a run of colours and erases
// padded to the offset, with more of them after, whole and cut inside the
// case. Each case as input and mask (as in ExpectMasks).
TEST_P(AtEachLevel, KeptColoursAtEveryPlaceOfAVector) {
  struct Case {
    std::string input;
    std::string mask;
  };
  std::vector<Case> cases = {
      {Bytes(R"(\e[m)"), "..."},
      {Bytes(R"(\e[1;31m)"), "......."},
      {Bytes(R"(\e[38:5:1m)"), "........."},
      {Bytes(R"(\e[38;2;255;128;0m)"), std::string(17, '.')},
      {Bytes(R"(\e[?25m)"), "eeeeee"},
      {Bytes(R"(\e[1 m)"), "eeeee"},
      {Bytes(R"(\e[1;2H)"), "eeeeee"},
      {Bytes(R"(\e[01;31m\e[K)"), "........eee"},
      {Bytes(R"(\e[K\e[0m)"), "eee...."},
      {Bytes(R"(\xc3\xa9\e[1m)"), "......"},
      {Bytes(R"(\e]0;a\e[1m)"), "eeeee...."},
      {Bytes(R"(\e[1\e[2m)"), "eee...."},
  };
  // The longest kept, and one byte longer.
  cases.push_back({Bytes(R"(\e[)") + std::string(kMaxSgrBytes - 3, '1') + "m", std::string(kMaxSgrBytes, '.')});
  cases.push_back({Bytes(R"(\e[)") + std::string(kMaxSgrBytes - 2, ';') + "m", std::string(kMaxSgrBytes + 1, 'e')});
  const std::string unit = Bytes(R"(\e[1mab\e[K)");
  const std::string unit_mask = "......eee";
  const auto filler = [&](std::size_t length, std::string& mask) {
    std::string text;
    while (text.size() + unit.size() <= length) {
      text += unit;
      mask += unit_mask;
    }
    mask += std::string(length - text.size(), '.');
    return text + std::string(length - text.size(), 'x');
  };
  for (const char* text : {" ", "abcdefghijklmnopqrstuvwxyz"}) {
    const Options options{.utf8 = true, .escapes = true, .lines = true, .keep_sgr = true, .text = text};
    for (const Case& c : cases) {
      ASSERT_EQ(c.input.size(), c.mask.size()) << c.input;
      for (const std::size_t at : {0, 1, 13, 15, 16, 17, 29, 31, 32, 33, 47, 61, 63, 64, 65, 95, 127, 128}) {
        std::string mask;
        std::string input = filler(at, mask) + c.input;
        mask += c.mask;
        input += filler(200, mask);
        const std::string expected = Expected(input, mask, options);
        SCOPED_TRACE(c.input + " at " + std::to_string(at));
        EXPECT_EQ(FastWhole(options, input), expected);
        for (const std::size_t inside : {std::size_t{1}, std::size_t{2}, c.input.size() / 2, c.input.size() - 1}) {
          EXPECT_EQ(CleanedInPieces(Fast(options), input, {at + inside}, true), expected)
              << "cut " << inside << " bytes in";
        }
      }
    }
  }
}

// Kept colours take no level its way through text: where a level has one
// for the rules without them, it has one with them.
TEST_P(AtEachLevel, KeepsColoursInItsOwnSteps) {
  for (const char* text : {" ", "abcdefghijklmnopqrstuvwxyz"}) {
    Options options{.utf8 = true, .escapes = true, .lines = true, .text = text};
    const bool takes = TextLevelFor(GetParam(), SetupFor(options)) != nullptr;
    options.keep_sgr = true;
    EXPECT_EQ(TextLevelFor(GetParam(), SetupFor(options)) != nullptr, takes) << text;
    if (TextIsaName(GetParam()) == "avx2") {
      EXPECT_TRUE(takes) << text;
    }
  }
}

// Long calm text (words, kept and replaced controls, and UTF-8 that stays
// or only ASCII; or ASCII dense with colour sequences) with one thing only
// the machine may take placed at every offset of four vectors: the stretch
// the fast paths take must stop exactly before it, whatever its place in a
// step of one, two or four vectors, and pick up after it.
TEST_P(AtEachLevel, CalmTextStopsAtAnythingElseWhereverItFalls) {
  std::vector<std::string> texts;
  for (const char* calm : {R"(ok: 12 lines read\n\tnext line, the rest \x01 of it\r\n)",
                           R"(ok: 12 lines\n\tcaf\xc3\xa9 \xd0\x96 \xe7\x94\xb0\xe4\xb8\xad ok \x01 rest\r\n)",
                           R"(a \e[01;31m\e[Kred\e[m\e[K word and \e[1m\e[38;5;208mmore\e[0m\n)"}) {
    std::string text;
    while (text.size() < 700) text += Bytes(calm);
    texts.push_back(text);
  }
  const std::vector<std::string> intruders = {
      Bytes(R"(\e[1;31m)"), Bytes(R"(\e]0;t\a)"), Bytes(R"(\e(B)"), Bytes(R"(\xc2\x9b)"),
      Bytes(R"(\x9b)"), Bytes(R"(\xff)"), Bytes(R"(\xe2\x80\xae)"), Bytes(R"(\xc2\x85)"),
      Bytes(R"(\xe7\x94)"), Bytes(R"(\xf0\x9f\x98\x80)"), Bytes(R"(\x7f)"), Bytes(R"(\xed\xa0\x80)"),
      // A control whose fill, above 127, must not count as the lead of
      // the stray byte after it.
      Bytes(R"(\x01\xa9)")};
  {
    const TextIsa isa = GetParam();
    std::vector<Options> rule_sets = RuleSets();
    rule_sets.push_back({.utf8 = true, .escapes = true, .lines = true, .text = " "});
    rule_sets.push_back({.escapes = true, .lines = true, .text = "."});
    rule_sets.push_back({.utf8 = true, .text = "?"});
    rule_sets.push_back({.utf8 = true, .lines = true, .text = "\xc3"});
    for (const Options& options : rule_sets) {
      for (const std::string& text : texts) {
        for (const std::string& intruder : intruders) {
          for (std::size_t at = 192; at < 192 + 128; ++at) {
            const std::string input = text.substr(0, at) + intruder + text.substr(at);
            const std::string expected = CleanedInPieces(MachineFor(options), input, {}, false);
            ASSERT_EQ(CleanedInPieces(MachineFor(options, isa), input, {}, true), expected)
                << "at " << at;
            ASSERT_EQ(CleanedInPieces(MachineFor(options, isa), input, {at + 1}, true), expected)
                << "at " << at << ", cut after its first byte";
          }
        }
      }
    }
  }
}

// Drop's fast way leaves to the plain machine a backspace and the character
// before it, and the end of a call that is not final (the next may begin
// with a backspace): around those, a byte equal to the one its level marks
// the bytes to drop with, strings and ill-formed bytes, wherever they fall
// in a vector step or a call, the copy is the plain machine's.
TEST_P(AtEachLevel, DropsWhatThePlainMachineDrops) {
  std::string text;
  while (text.size() < 400) text += Bytes(R"(a \e[01;31m\e[Kred\e[m\e[K word, caf\xc3\xa9 \xe7\x94\xb0\tok\n)");
  const std::vector<std::string> stops = {
      Bytes(R"(\x01)"), Bytes(R"(\x01\x02\x1f\x7f\e[1m\e[K\x01)"), Bytes(R"(N\x08NA\x08A_\x08u)"),
      Bytes(R"(\x08)"), Bytes(R"(x\x08)"), Bytes(R"(\xc3\xa9\x08\xc3\xa9)"),
      Bytes(R"(\xc3\x28\xe2\x80\xff\xc2\x9b\xe2\x80\x8e)"), Bytes(R"(\e]0;a title\a)"),
      Bytes(R"(\e]8;;http://x\e\\link\e]8;;\e\\)"), Bytes(R"(\e]0;open up to the line end\n)")};
  // With a fill above 127, which stays alone but not in an ill-formed sequence.
  const Options rule_sets[] = {{.utf8 = true, .escapes = true, .lines = true, .drop = true},
                               {.escapes = true, .drop = true},
                               {.utf8 = true, .escapes = true, .drop = true, .text = "\xc3"}};
  for (const Options& options : rule_sets) {
    for (const std::string& stop : stops) {
      SCOPED_TRACE(stop);
      for (std::size_t at = 128; at < 128 + 36; ++at) {
        const std::string input = text.substr(0, at) + stop + text.substr(at);
        const std::string expected =
            CleanedInPieces(MachineFor(options, TextIsa::kScalar), input, {}, false);
        ASSERT_EQ(CleanedInPieces(Fast(options), input, {}, true), expected) << "at " << at;
        for (std::size_t cut = at - 2; cut <= at + stop.size() + 2; ++cut) {
          ASSERT_EQ(CleanedInPieces(Fast(options), input, {cut}, true), expected)
              << "at " << at << ", cut " << cut;
        }
      }
    }
  }
  // Kept runs longer than a level cleans at a time, before and after the
  // first byte dropped, and the copy written before its input, as the
  // driver's buffer has it after bytes dropped.
  const Options options = rule_sets[0];
  const std::string input = std::string(20000, 'a') + Bytes(R"(\e[1m)") + std::string(50000, 'a') +
                            text + Bytes(R"(x\x08)") + std::string(70000, 'b') + Bytes(R"(\e]0;t)");
  const std::string expected = CleanedInPieces(MachineFor(options, TextIsa::kScalar), input, {}, false);
  EXPECT_EQ(CleanedInPieces(Fast(options), input, {1000, 65536, 70004, 70005 + text.size()}, true),
            expected);
  std::string buffer = std::string(16, '#') + input;
  auto* const bytes = reinterpret_cast<unsigned char*>(buffer.data());
  const CleanedCount done = Fast(options).CleanTo(bytes + 16, input.size(), bytes, true);
  EXPECT_EQ(done.consumed, input.size());
  EXPECT_EQ(buffer.substr(0, done.produced), expected);
}

}  // namespace
}  // namespace tidy::testing
