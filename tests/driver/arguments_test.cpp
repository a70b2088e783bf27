// The command line: how fields become infile, outfile and settings, and how a
// malformed line or a bad option ends the run.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <vector>

#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"
#include "text/command_tail.h"

namespace tidy::testing {
namespace {

// Follows the messages of codes 5 and 6, which are about missing or surplus names, and not those
// of codes 7 and 8, which are about options. The help text has a usage line of its own.
const std::string kUsage = "   Tidybytes [infile] [outfile]";

// command_line starts with the program's own name, as the process receives it; expected_out is the
// complete standard output.
struct FailureCase {
  std::string command_line;
  int level;
  std::string expected_out;
};

class CommandLineFailure : public ::testing::TestWithParam<FailureCase> {};

// Goes through a whole run instead of calling ReadArguments, because a failure there ends the
// process and does not return. Comparing the full output also proves that nothing is printed after
// the first error.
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
        // "-" alone is a name, and a third one.
        FailureCase{"tidybytes in out -", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes in out -=x", 7, FailureLines({"Invalid option: -=x"}, 7)},
        FailureCase{"tidybytes in out /Chars:Q", 7, FailureLines({"Invalid option: /Chars:Q"}, 7)},
        FailureCase{"tidybytes in out -ichar=300 -x", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -x -ichar=300", 7, FailureLines({"Invalid option: -x"}, 7)},
        FailureCase{"tidybytes in out -ichar=255.5", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-1", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-0.6", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=1e10", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=-1e10", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=&HFFFF&&&", 8, FailureLines({kBadIchar}, 8)},
        // A value that is not one number and nothing else.
        FailureCase{"tidybytes in out -ichar=abc", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=0x100", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=0x4G", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out --crlf=yes", 7, FailureLines({"Invalid option: --crlf=yes"}, 7)},
        FailureCase{"tidybytes -i", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes in out -ichar=65abc", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out /ICHAR:", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=1e", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=&H", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=&H10000000000000000", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes in out -ichar=- -x", 8, FailureLines({kBadIchar}, 8)},
        // Help and version only alone; anything else keeps its code.
        FailureCase{"tidybytes --help x", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes \"--help \"", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes -version", 6, FailureLines({kFewArgs, kUsage}, 6)},
        // The one command line, split as the C runtime splits it, is read as
        // the arguments of a shell: a third name (a name with blanks that
        // was not quoted, a name a batch file's %~1 took the quotes from) is
        // refused before anything else, "--" ends the options.
        FailureCase{"tidybytes log2.txt notes and more.txt", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes a.log b.log c.log -x", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes in out -- -crlf", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes \"in\" \"out\" \"-char=?\" \"-x y\"", 7,
                    FailureLines({"Invalid option: -x y"}, 7)},
        FailureCase{"tidybytes in\"\" \"\"out \"\" -ichar=\"\"", 8, FailureLines({kBadIchar}, 8)},
        FailureCase{"tidybytes \"\"", 6, FailureLines({kFewArgs, kUsage}, 6)},
        FailureCase{"tidybytes \t \t", 5, FailureLines({kNoArgs, kUsage}, 5)}));

// The options are judged before the input is opened, so the code is 7 and not the 1 of a missing
// input. The output must not have been created by then either.
TEST(CommandLineFailure, BadOptionWinsOverMissingInput) {
  TempDir dir;
  const RunOutcome outcome = RunProgram("tidybytes " + (dir / "missing") + " out -nope");
  EXPECT_EQ(outcome.exit_code, 7u);
  EXPECT_EQ(outcome.out, FailureLines({"Invalid option: -nope"}, 7));
  EXPECT_FALSE(PathExists("out"));
}

// tail is the command line without the program name; prompt and crlf are the flag values expected,
// 0 or 1.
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
  // Must exist before ReadArguments runs, as it collects what would be printed; the last check
  // needs that to be empty.
  TestProcess process(&NativeWinApi());
  DriverState run;
  // Passes a pointer into the test parameter, which outlives the call to ReadArguments.
  SetTailStart(c.tail.c_str());
  const FilterSettings s = ReadArguments(run);  // must return: every case here is valid
  // Names may be quoted to hold blanks, and a doubled backslash before the closing quote gives a
  // single one, so the quoted directory ends in one backslash. An empty field is a name while one
  // is still wanted, as in "\"\" out", but is ignored once both are there.
  EXPECT_EQ(s.infile, c.infile);
  EXPECT_EQ(s.outfile, c.outfile);
  // A flag's value is not looked at: "-oprompt=no" switches the prompt on as well.
  EXPECT_EQ(s.PromptOverwrite, c.prompt);
  EXPECT_EQ(s.CrlfFlag, c.crlf);
  // -char and -ichar fill the same setting, so the later one wins: "-char=a -ichar=66" gives "B",
  // the other order "a". Without either it is one blank, and a bare -char makes it empty. In
  // "-char:=x" the first separator ends the name, and the rest, "=x", is the value.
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
        SettingsCase{"in out -ichar=&H2E", "in", "out", 0, 0, "."},
        SettingsCase{"in out -ichar=0x41", "in", "out", 0, 0, "A"},
        SettingsCase{"in out -ichar=0XfF", "in", "out", 0, 0, "\xFF"},
        SettingsCase{"in out /crlf=yes", "in", "out", 0, 1, " "},
        SettingsCase{"in out -ichar=1e2", "in", "out", 0, 0, "d"},
        SettingsCase{"in out -ichar=0", "in", "out", 0, 0, std::string(1, '\0')},
        SettingsCase{"-oprompt in out", "in", "out", 1, 0, " "},
        SettingsCase{"in --crlf out", "in", "out", 0, 1, " "},
        SettingsCase{"in  out ", "in", "out", 0, 0, " "},
        SettingsCase{"in out  -crlf", "in", "out", 0, 1, " "},
        SettingsCase{"in\tout\t-crlf", "in", "out", 0, 1, " "},
        SettingsCase{"in out \"\"", "in", "out", 0, 0, " "},
        SettingsCase{"\"\" out", "", "out", 0, 0, " "},
        SettingsCase{"\"my file\" out", "my file", "out", 0, 0, " "},
        SettingsCase{"\"My Documents\\log.txt\" \"C:\\My Files\\\\\"", "My Documents\\log.txt",
                     "C:\\My Files\\", 0, 0, " "},
        SettingsCase{"in out -crlf \"-char=?\"", "in", "out", 0, 1, "?"},
        SettingsCase{"in out -char=\" \"", "in", "out", 0, 0, " "},
        SettingsCase{"in out \"-char=\\\"x\\\"\"", "in", "out", 0, 0, "\"x\""},
        SettingsCase{"\\\\?\\C:\\in - /lines", "\\\\?\\C:\\in", "-", 0, 0, " "},
        SettingsCase{"-- -in /out", "-in", "/out", 0, 0, " "}));

// Each flag alone, in any case, with "-" or "/", a value ignored; a name
// that is only close is no option.
TEST(ReadArguments, FlagsAreMatchedLikeTheOtherOptions) {
  // member is the one setting that the option must switch on; near is a similar name that must be
  // refused.
  struct Flag {
    std::string name;
    std::int32_t FilterSettings::*member;
    std::string near;
  };
  for (const Flag& flag : {Flag{"lines", &FilterSettings::LinesFlag, "-line"},
                           Flag{"utf8", &FilterSettings::Utf8Flag, "-utf-8"},
                           Flag{"esc", &FilterSettings::EscapeFlag, "-escape"}}) {
    std::string upper = flag.name;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // For "lines" the tails end in "-lines", "/LINES" and "-Lines=no".
    for (const std::string& tail : {"in out -" + flag.name, "in out /" + upper,
                                   "in out -" + upper.substr(0, 1) + flag.name.substr(1) + "=no"}) {
      SCOPED_TRACE(tail);
      TestProcess process(&NativeWinApi());
      DriverState run;
      SetTailStart(tail.c_str());
      const FilterSettings s = ReadArguments(run);
      // Compares all four flags, so an option that switched on a second one as well would fail
      // here.
      for (const auto member :
           {&FilterSettings::LinesFlag, &FilterSettings::Utf8Flag, &FilterSettings::EscapeFlag,
            &FilterSettings::CrlfFlag}) {
        EXPECT_EQ(s.*member, member == flag.member ? 1 : 0);
      }
    }
    // "-line" shows that a shortened name is not accepted, "-utf-8" and "-escape" that a longer
    // one is not.
    const RunOutcome outcome = RunProgram("tidybytes in out " + flag.near);
    EXPECT_EQ(outcome.exit_code, 7u);
    EXPECT_EQ(outcome.out, FailureLines({"Invalid option: " + flag.near}, 7));
  }
}

// The arguments as a Unix shell passes them, for the life of the object.
class ShellArguments {
 public:
  explicit ShellArguments(const std::vector<std::string>& fields) {
    // An empty list differs from std::nullopt: it stands for a shell that passed no arguments,
    // which ends with 5, while std::nullopt sends the program back to its command line.
    SetArgumentFields(std::vector<ByteString>(fields.begin(), fields.end()));
  }
  // The fields are process-wide. Left in place, they would override the command line of the tests
  // that run afterwards.
  ~ShellArguments() { SetArgumentFields(std::nullopt); }
  // A copy would clear the fields in its destructor while the first object still counts on them.
  ShellArguments(const ShellArguments&) = delete;
  ShellArguments& operator=(const ShellArguments&) = delete;
};

RunOutcome RunWithArguments(const std::vector<std::string>& fields) {
  // Has to be a named object: it keeps the fields set until RunProgram has returned.
  ShellArguments given(fields);
  // The command line says otherwise: the fields alone must count.
  return RunProgram("tidybytes never used");
}

// fields leaves out the program name, so an empty list is a call without arguments.
struct ShellCase {
  std::vector<std::string> fields;
  int level;
  std::string expected_out;
};

class ShellArgumentFailure : public ::testing::TestWithParam<ShellCase> {};

// From a shell the lines go to standard error, with LF, and standard output
// stays empty.
TEST_P(ShellArgumentFailure, EndsWithItsLevelAndLines) {
  const ShellCase& c = GetParam();
  const RunOutcome outcome = RunWithArguments(c.fields);
  EXPECT_EQ(outcome.exit_code, static_cast<std::uint32_t>(c.level));
  EXPECT_EQ(outcome.err, c.expected_out);
  EXPECT_EQ(outcome.out, "");
}

// What the system says of a name that names no file.
#ifdef _WIN32
const std::string kMissing = ": The system cannot find the file specified";
#else
const std::string kMissing = ": No such file or directory";
#endif

INSTANTIATE_TEST_SUITE_P(
    Table, ShellArgumentFailure,
    ::testing::Values(
        // One name is copied to standard output: here it names no file.
        ShellCase{{""}, 1, ShellFailureLines({"No input file: " + kMissing}, 1)},
        ShellCase{{"in"}, 1, ShellFailureLines({"No input file: in" + kMissing}, 1)},
        ShellCase{{"in out"}, 1, ShellFailureLines({"No input file: in out" + kMissing}, 1)},
        ShellCase{{"--lines", "in"}, 1, ShellFailureLines({"No input file: in" + kMissing}, 1)},
        // A third name: a wildcard that matched three files. Refused before
        // any option, even a bad one after it.
        ShellCase{{"app1.log", "app2.log", "app3.log"}, 6,
                  ShellFailureLines({kFewArgs, kShellUsage}, 6)},
        ShellCase{{"in", "out", "-crlf", "extra", "-x"}, 6,
                  ShellFailureLines({kFewArgs, kShellUsage}, 6)},
        ShellCase{{"in", "out", " "}, 6, ShellFailureLines({kFewArgs, kShellUsage}, 6)},
        ShellCase{{"in", "out", "-x"}, 7, ShellFailureLines({"Invalid option: -x"}, 7)},
        ShellCase{{"in", "out", "-char=a", "-x y"}, 7, ShellFailureLines({"Invalid option: -x y"}, 7)},
        ShellCase{{"in", "out", "-ichar= 65 "}, 8, ShellFailureLines({kBadIchar + ":  65 "}, 8)},
        ShellCase{{"in", "out", "-ichar=65 "}, 8, ShellFailureLines({kBadIchar + ": 65 "}, 8)},
        ShellCase{{"in", "out", "-ichar=6 5"}, 8, ShellFailureLines({kBadIchar + ": 6 5"}, 8)},
        ShellCase{{"in", "out", "-ichar="}, 8, ShellFailureLines({kBadIchar + ": "}, 8)},
        ShellCase{{"in", "out", "-ichar=0x100"}, 8, ShellFailureLines({kBadIchar + ": 0x100"}, 8)},
        ShellCase{{"in", "out", "-ichar=0x"}, 8, ShellFailureLines({kBadIchar + ": 0x"}, 8)},
        // The "--" form of a flag takes no value; the "-" form ignores one.
        ShellCase{{"in", "out", "--lines=no"}, 7, ShellFailureLines({"Invalid option: --lines=no"}, 7)},
        ShellCase{{"in", "out", "--ESC:off"}, 7, ShellFailureLines({"Invalid option: --ESC:off"}, 7)},
        ShellCase{{"in", "out", "--oprompt="}, 7, ShellFailureLines({"Invalid option: --oprompt="}, 7)},
        ShellCase{{"in", "out", "--i"}, 7, ShellFailureLines({"Invalid option: --i"}, 7)},
        ShellCase{{"in", "out", "-in-place"}, 7, ShellFailureLines({"Invalid option: -in-place"}, 7)},
        ShellCase{{"in", "out", "/i"}, 7, ShellFailureLines({"Invalid option: /i"}, 7)},
        // From a shell an option may come before the names; the words of
        // help and version count only alone.
        ShellCase{{"--help", "in", "out"}, 7, ShellFailureLines({"Invalid option: --help"}, 7)},
        ShellCase{{"", "--version", "out"}, 7, ShellFailureLines({"Invalid option: --version"}, 7)},
        ShellCase{{"-?", "in", "out"}, 7, ShellFailureLines({"Invalid option: -?"}, 7)},
        ShellCase{{"--x", "in", "out"}, 7, ShellFailureLines({"Invalid option: --x"}, 7)},
        ShellCase{{"in", "out", "---lines"}, 7, ShellFailureLines({"Invalid option: ---lines"}, 7)},
        // "--" ends the options: what follows is a name, and a third one.
        ShellCase{{"in", "out", "--", "-x"}, 6, ShellFailureLines({kFewArgs, kShellUsage}, 6)},
        ShellCase{{"in", "out", "-"}, 6, ShellFailureLines({kFewArgs, kShellUsage}, 6)}));

TEST(ShellArguments, EachArgumentIsOneFieldExactlyAsGiven) {
  // An empty field is the infile when it comes first and is skipped after two names. In {"/in",
  // "/out", "/crlf"} the first two are names, since "/" starts an option only once both names are
  // there. After "--" nothing is an option: {"-crlf", "--", "-in", "/crlf"} writes to "/crlf", and
  // in {"--", "--", "-"} the second "--" is the infile. A blank before the number, as in "-ichar=
  // 65", is accepted.
  const struct {
    std::vector<std::string> fields;
    std::string infile;
    std::string outfile;
    int crlf;
    std::string replacement;
  } cases[] = {
      {{"my file.txt", "my out.txt"}, "my file.txt", "my out.txt", 0, " "},
      {{"in\tname", " out "}, "in\tname", " out ", 0, " "},
      {{"", "x", "-crlf"}, "", "x", 1, " "},
      {{"in", "out", "", "-char=a b", ""}, "in", "out", 0, "a b"},
      {{"in", "out", "/char:\"q\""}, "in", "out", 0, "\"q\""},
      {{"in", "out", "-ichar= 65"}, "in", "out", 0, "A"},
      {{"in", "out", "-ichar=&H2E"}, "in", "out", 0, "."},
      // As GNU tools take them: "--" forms, options before and between the
      // names, "/" only after them, "--" ending the options, "-" a name.
      {{"--crlf", "in", "out"}, "in", "out", 1, " "},
      {{"in", "-crlf", "out"}, "in", "out", 1, " "},
      {{"in", "out", "--char=."}, "in", "out", 0, "."},
      {{"in", "--ICHAR:65", "out"}, "in", "out", 0, "A"},
      {{"/in", "/out", "/crlf"}, "/in", "/out", 1, " "},
      {{"-crlf", "--", "-in", "/crlf"}, "-in", "/crlf", 1, " "},
      {{"--", "--", "-"}, "--", "-", 0, " "},
      {{"-", "-", "--char=x"}, "-", "-", 0, "x"},
      {{"-crlf", "", "x"}, "", "x", 1, " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.infile + "|" + c.outfile);
    // Created anew in each round, so its destructor clears the fields before the next case sets
    // its own.
    ShellArguments given(c.fields);
    TestProcess process(&NativeWinApi());
    DriverState run;
    // Three names would end the run with 6 if this tail were read in place of the fields.
    SetTailStart("ignored ignored ignored");
    const FilterSettings s = ReadArguments(run);
    EXPECT_EQ(s.infile, c.infile);
    EXPECT_EQ(s.outfile, c.outfile);
    EXPECT_EQ(s.CrlfFlag, c.crlf);
    EXPECT_EQ(s.ReplacementText, c.replacement);
    EXPECT_EQ(process.stdout_bytes, "");
  }
}

// With "-i" every name is a file to clean; from a shell a path that begins
// with "/" is one too, while on the one command line "/lines" after two
// names stays an option.
TEST(InPlaceArguments, EveryNameIsAFile) {
  const struct {
    std::vector<std::string> shell;  // empty: the command line below
    std::string line;
    std::vector<std::string> files;
    int lines;
  } cases[] = {
      {{"-i", "/var/a.log", "/var/b.log", "/var/c.log", "-lines"}, "",
       {"/var/a.log", "/var/b.log", "/var/c.log"}, 1},
      {{"a", "--in-place", "b", "--", "-c", "/lines"}, "", {"a", "b", "-c", "/lines"}, 0},
      {{}, "tidybytes -i a b c /lines", {"a", "b", "c"}, 1},
      {{}, "tidybytes x --IN-PLACE", {"x"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line + (c.shell.empty() ? "" : c.shell[0]));
    std::optional<ShellArguments> given;
    if (!c.shell.empty()) given.emplace(c.shell);
    TestProcess process(&NativeWinApi());
    DriverState run;
    SetTailStart(c.line.c_str() + std::min<std::size_t>(c.line.size(), 10));
    const FilterSettings s = ReadArguments(run);
    EXPECT_EQ(s.InPlace, 1);
    EXPECT_EQ(std::vector<std::string>(s.files.begin(), s.files.end()), c.files);
    EXPECT_EQ(s.LinesFlag, c.lines);
  }
}

TEST(ShellArguments, AnEmptyInputNameIsMissingAndNoFileNamedLikeAnOptionAppears) {
  TempDir dir;
  ShellArguments given({"", dir / "x", "-crlf"});
  const RunOutcome outcome = RunProgram("tidybytes");
  EXPECT_EQ(outcome.exit_code, 1u);
  EXPECT_EQ(outcome.err, ShellFailureLines({"No input file: " + kMissing}, 1));
  EXPECT_FALSE(PathExists(dir / "x"));
  EXPECT_FALSE(PathExists("-crlf"));
}

// Help and version: the whole command line is the one word. From a shell the
// lines end with LF, from a command line with CR LF.
TEST(HelpAndVersion, PrintOnStandardOutputAndExitZero) {
  for (const std::string word : {"--help", "-h", "/?", "--HELP", "--Help", "-?", "-help", "-H",
                                 "-Help"}) {
    SCOPED_TRACE(word);
    const RunOutcome shell = RunWithArguments({word});
    EXPECT_EQ(shell.exit_code, 0u);
    EXPECT_EQ(shell.err, "");
    // The usage lines show the options and the standard streams.
    EXPECT_EQ(shell.out.rfind(kShellUsage + "\n", 0), 0u) << shell.out;
    EXPECT_NE(shell.out.find("\"--\" ends the options"), std::string::npos);
    EXPECT_EQ(shell.out.find('\r'), std::string::npos);
    EXPECT_NE(shell.out.find("'-ichar=&H41'"), std::string::npos);
    for (const std::string part : {"-oprompt", "-crlf", "-lines", "-utf8", "-esc", "-char=",
                                   "-ichar=", "\"-\"", "Exit codes:", "15  write failed",
                                   "--version"}) {
      EXPECT_NE(shell.out.find(part), std::string::npos) << part;
    }
    // On the one command line of Windows: a blank after the word is
    // nothing (cmd leaves the one before a ">" there).
    const RunOutcome line = RunProgram("tidybytes " + word + " ");
    EXPECT_EQ(line.exit_code, 0u);
    EXPECT_EQ(line.out.rfind("   Tidybytes [infile] [outfile]\r\n   Tidybytes -i", 0), 0u)
        << line.out;
    // Quoted as cmd wants it.
    EXPECT_NE(line.out.find("\"-ichar=&H41\""), std::string::npos);
    EXPECT_NE(line.out.find("double quotes"), std::string::npos);
    EXPECT_EQ(line.out.find("standard input"), std::string::npos);
    std::string bare_lf = line.out;
    for (std::size_t at; (at = bare_lf.find("\r\n")) != std::string::npos;) bare_lf.erase(at, 2);
    EXPECT_EQ(bare_lf.find('\n'), std::string::npos);
    EXPECT_NE(line.out.find("Exit codes:\r\n"), std::string::npos);
  }
  // On Windows alone "/help" asks too; from a shell it is a name.
  EXPECT_EQ(RunProgram("tidybytes /HELP").out, RunProgram("tidybytes -h").out);
  EXPECT_EQ(RunWithArguments({"/help"}).exit_code, 1u);
  for (const std::string word : {"--version", "--Version", "--VERSION", "-V"}) {
    const RunOutcome shell = RunWithArguments({word});
    EXPECT_EQ(shell.exit_code, 0u) << word;
    EXPECT_EQ(shell.out, "tidybytes " TIDY_VERSION "\n") << word;
  }
  for (const std::string line_end : {"", " ", "\t"}) {
    const RunOutcome line = RunProgram("tidybytes --Version" + line_end);
    EXPECT_EQ(line.exit_code, 0u);
    EXPECT_EQ(line.out, "tidybytes " TIDY_VERSION "\r\n");
  }
}

// From a shell, as GNU tools do: help or version that cannot be written (a
// full disk, a closed pipe) ends with 1; on a command line of its own the
// old code 0 stays.
TEST(HelpAndVersion, UnwrittenEndsWithOneFromAShell) {
  for (const std::string word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    ShellArguments given({word});
    // Built by hand, because RunProgram takes just a command line and the output has to be closed
    // before the program starts.
    TestProcess shell(&NativeWinApi());
    shell.stdout_closed = true;
    // RunToExit gives back the code with which StartProcess ends the run.
    EXPECT_EQ(RunToExit([] { StartProcess(); }), 1u);
  }
  // The loop's ShellArguments is gone by now, so the program reads command_line again and the
  // failed write no longer changes the code.
  TestProcess line(&NativeWinApi());
  line.command_line = "tidybytes --help";
  line.stdout_closed = true;
  EXPECT_EQ(RunToExit([] { StartProcess(); }), 0u);
}

}  // namespace
}  // namespace tidy::testing
