// The command line: how fields become infile, outfile and settings, and how a
// malformed line or a bad option ends the run.
#include <gtest/gtest.h>

#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "text/command_tail.h"

namespace tidy::testing {
namespace {

const std::string kUsage = "   Tidybytes [infile] [outfile]";

struct FailureCase {
  std::string command_line;
  int level;
  std::string expected_out;
};

class CommandLineFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(CommandLineFailure, EndsWithItsLevelAndLines) {
  const FailureCase& c = GetParam();
  const RunOutcome outcome = RunProgram(c.command_line);
  EXPECT_EQ(outcome.exit_code, static_cast<std::uint32_t>(c.level));
  EXPECT_EQ(outcome.out, c.expected_out);
}

const std::string kNoArgs = "Invalid Command Format: no command line arguments found";
const std::string kFewArgs = "Invalid Command Format: incorrect number of command line arguments";
const std::string kBadIchar = "The value for ichar is invalid (0-255)";

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineFailure,
    ::testing::Values(
        FailureCase{"tidybytes", 5, FailureLines({kNoArgs, kUsage}, 5)},
        FailureCase{"tidybytes    ", 5, FailureLines({kNoArgs, kUsage}, 5)},
        FailureCase{"\"my tidy\"", 5, FailureLines({kNoArgs, kUsage}, 5)},
        FailureCase{"tidybytes in", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes in out -x=1", 7, FailureLines({"Invalid option: -x=1"}, 7)},
        FailureCase{"tidybytes in out -", 7, FailureLines({"Invalid option: -"}, 7)},
        FailureCase{"tidybytes in out -=x", 7, FailureLines({"Invalid option: -=x"}, 7)},
        FailureCase{"tidybytes in out /Chars:Q", 7, FailureLines({"Invalid option: /Chars:Q"}, 7)},
        FailureCase{"tidybytes in out -ichar=300 -x", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -x -ichar=300", 7, FailureLines({"Invalid option: -x"}, 7)},
        FailureCase{"tidybytes in out -ichar=255.5", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-1", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-0.6", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=1e10", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-1e10", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=&HFFFF&&&", 8, FailureLines({kBadIchar}, 8)}));

TEST(CommandLineFailure, BadOptionWinsOverMissingInput) {
  TempDir dir;
  const RunOutcome outcome = RunProgram("tidybytes " + (dir / "missing") + " out -nope");
  EXPECT_EQ(outcome.exit_code, 7u);
  EXPECT_EQ(outcome.out, FailureLines({"Invalid option: -nope"}, 7));
  EXPECT_FALSE(PathExists("out"));
}

struct SettingsCase {
  std::string tail;
  std::string infile;
  std::string outfile;
  int prompt;
  int crlf;
  std::string replacement;
};

class ReadArgumentsTable : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(ReadArgumentsTable, FillsTheSettings) {
  const SettingsCase& c = GetParam();
  TestProcess process(&NativeWinApi());
  ResetDriverState();
  Driver().settings.ReplacementText = " ";
  SetTailStart(c.tail.c_str());
  ReadArguments();  // must return: every case here is valid
  const FilterSettings& s = Driver().settings;
  EXPECT_EQ(s.infile, c.infile);
  EXPECT_EQ(s.outfile, c.outfile);
  EXPECT_EQ(s.PromptOverwrite, c.prompt);
  EXPECT_EQ(s.CrlfFlag, c.crlf);
  EXPECT_EQ(s.ReplacementText, c.replacement);
  EXPECT_EQ(process.stdout_bytes, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadArgumentsTable,
    ::testing::Values(
        SettingsCase{"in out", "in", "out", 0, 0, " "},
        SettingsCase{"in out -OPROMPT /Crlf", "in", "out", 1, 1, " "},
        SettingsCase{"in out -oprompt=no -oprompt", "in", "out", 1, 0, " "},
        SettingsCase{"in out /char:xy", "in", "out", 0, 0, "xy"},
        SettingsCase{"in out -char", "in", "out", 0, 0, ""},
        SettingsCase{"in out -char=a=b", "in", "out", 0, 0, "a=b"},
        SettingsCase{"in out -char:=x", "in", "out", 0, 0, "=x"},
        SettingsCase{"in out -char=a -ichar=66", "in", "out", 0, 0, "B"},
        SettingsCase{"in out -ichar=66 -char=a", "in", "out", 0, 0, "a"},
        SettingsCase{"in out -ichar=65.5", "in", "out", 0, 0, "B"},
        SettingsCase{"in out -ichar=66.5", "in", "out", 0, 0, "B"},
        SettingsCase{"in out -ichar=2.5", "in", "out", 0, 0, "\x02"},
        SettingsCase{"in out -ichar=3.5", "in", "out", 0, 0, "\x04"},
        SettingsCase{"in out -ichar=&H41", "in", "out", 0, 0, "A"},
        SettingsCase{"in out -ichar=255", "in", "out", 0, 0, "\xFF"},
        SettingsCase{"in out -ichar=-0.4", "in", "out", 0, 0, std::string(1, '\0')},
        SettingsCase{"in out -ichar=abc", "in", "out", 0, 0, std::string(1, '\0')},
        SettingsCase{"in out -ichar", "in", "out", 0, 0, std::string(1, '\0')},
        SettingsCase{"in out extra", "in", "out", 0, 0, " "},
        SettingsCase{"-oprompt in out", "-oprompt", "in", 0, 0, " "},
        SettingsCase{"in  out", "in", "", 0, 0, " "},
        SettingsCase{"in out  -crlf", "in", "out", 0, 1, " "},
        SettingsCase{"in\tout\t-crlf", "in", "out", 0, 1, " "},
        SettingsCase{"\"my file\" out", "\"my", "file\"", 0, 0, " "}));

}  // namespace
}  // namespace tidy::testing
