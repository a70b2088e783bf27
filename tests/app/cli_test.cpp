// The real program, run as a script would run it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/message_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

// Runs the built program as a child process and compares its exit code, both output streams and
// the files it leaves with exact expected values. RunChild hands over the arguments as they stand;
// RunShell serves where a shell matters, for pipes, redirections, wildcards and quoting. Tests
// that make files do so in a TempDir of their own, so the tests share only the two constants here
// and need no order among themselves. The usual path is to write an input, run, check the exit
// code, then read back the output and look for files that must not be there.
const std::string kBinary = TIDY_BINARY;

// Compared as a whole with standard error, so a change to the wording, the blanks or the line
// order of the program's usage text must be made here too. The terminal test below spells the same
// lines again with CR LF.
const std::string kUsageLines =
    "Invalid Command Format: incorrect number of command line arguments\n"
    "   Tidybytes [options] [infile|-] [outfile|-]\n"
    "   Tidybytes -i [options] file...\n"
    "   Tidybytes -check [options] [file...]\n"
    "ErrorLevel: 6\n"
    "Try 'tidybytes --help' for more information.\n";

// Without a name the program is a filter of standard input, as tr and sed
// are; only a terminal there, where nobody meant to type the data, ends
// the run as before.
TEST(Cli, WithoutNamesStandardInputIsCleanedToStandardOutput) {
  TempDir dir;
  WriteFileBytes(dir / "app.log", "a\x1b[1mb\tc\n");
  const std::string run = "cd '" + dir.Path() + "' && ";
  // ESC [ 1 m is four bytes. With -esc all four become blanks ("a    b"); without it only the ESC
  // byte does, and "[1m" stays as text. Tab and LF survive only with -lines, so the last case ends
  // in a blank. The cases also put options before and after the name.
  const struct {
    std::string command;
    std::string out;
  } cases[] = {
      {"printf 'a\\033[1mb\\tc\\n' | '" + kBinary + "' -lines -esc", "a    b\tc\n"},
      {"'" + kBinary + "' </dev/null", ""},
      {"'" + kBinary + "' app.log -lines", "a [1mb\tc\n"},
      {"'" + kBinary + "' -esc app.log", "a    b c "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const ChildResult r = RunShell(run + c.command);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Only the input may be in the directory: a run that writes to standard output leaves no output
  // or working file there.
  EXPECT_EQ(RunShell("ls -A '" + dir.Path() + "'").out, "app.log\n");
}

// Standard input a terminal (script gives it one; the terminal shows each
// LF as CR LF).
TEST(Cli, WithoutNamesOnATerminalEndsWithFiveOrSixAndPointsToTheHelp) {
  const std::string tail =
      "   Tidybytes [options] [infile|-] [outfile|-]\r\n   Tidybytes -i [options] file...\r\n"
      "   Tidybytes -check [options] [file...]\r\n";
  // -e makes script return the program's exit code instead of its own, and -q drops script's own
  // start and end lines, which would spoil the exact comparison. The program's standard error is
  // the terminal too, so its complaint arrives in out, not in err.
  const ChildResult bare = RunShell("script -qec \"'" + kBinary + "'\" /dev/null </dev/null");
  EXPECT_EQ(bare.exit_code, 5);
  EXPECT_EQ(bare.out, "Invalid Command Format: no command line arguments found\r\n" + tail +
                          "ErrorLevel: 5\r\nTry 'tidybytes --help' for more information.\r\n");
  const ChildResult flags = RunShell("script -qec \"'" + kBinary + "' -lines\" /dev/null </dev/null");
  EXPECT_EQ(flags.exit_code, 6);
  EXPECT_EQ(flags.out, "Invalid Command Format: incorrect number of command line arguments\r\n" +
                           tail + "ErrorLevel: 6\r\nTry 'tidybytes --help' for more information.\r\n");
}

TEST(Cli, AWildcardWithThreeMatchesEndsWithSixAndTouchesNoFile) {
  TempDir dir;
  for (const char* name : {"app1.log", "app2.log", "app3.log"}) {
    // The ESC byte is there so that a cleaned file would differ from the untouched one.
    WriteFileBytes(dir / name, std::string(name) + "\x1b[0m\n");
  }
  ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
  // The wildcard stands outside the quotes, so the shell expands it: the program gets four names,
  // app1.log, app2.log, app3.log and out/, where it takes two at most.
  const ChildResult r = RunShell("cd '" + dir.Path() + "' && '" + kBinary + "' app*.log out/");
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.err, kUsageLines);
  EXPECT_EQ(r.out, "");
  for (const char* name : {"app1.log", "app2.log", "app3.log"}) {
    EXPECT_EQ(ReadFileBytes(dir / name), std::string(name) + "\x1b[0m\n") << name;
  }
  EXPECT_EQ(RunShell("ls -A '" + (dir / "out") + "'").out, "");
}

TEST(Cli, EachArgumentIsOneNameWithItsBlanks) {
  TempDir dir;
  WriteFileBytes(dir / "my file.txt", "a\x01\x02\x03\x04");
  // The replacement is chosen by the byte's place in the input, not by how many were replaced
  // before. "a b" repeats as a, blank, b, a, blank over places 1-5; place 1 holds a printable a
  // and is kept, so the rest gives "a ba ". Counting replacements instead would give "aa ba".
  const ChildResult r =
      RunChild({kBinary, dir / "my file.txt", dir / "my out.txt", "-char=a b"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "my out.txt"), "a ba ");  // 0x01-0x04 at places 2-5
  EXPECT_FALSE(PathExists(dir / "my"));
  // An empty argument is an empty name, not a gap that shifts the others.
  const ChildResult empty_out = RunChild({kBinary, dir / "my file.txt", ""});
  EXPECT_EQ(empty_out.exit_code, 3);
  EXPECT_EQ(empty_out.err, "Cannot create output file: : No such file or directory\nErrorLevel: 3\n");
  const ChildResult empty_in = RunShell("cd '" + dir.Path() + "' && '" + kBinary + "' '' x -crlf");
  EXPECT_EQ(empty_in.exit_code, 1);
  EXPECT_EQ(empty_in.err, "No input file: : No such file or directory\nErrorLevel: 1\n");
  // Had the empty name been dropped, x would have become the input and -crlf might have been taken
  // for the output. Neither may exist after the run.
  EXPECT_FALSE(PathExists(dir / "-crlf"));
  EXPECT_FALSE(PathExists(dir / "x"));
}

TEST(Cli, IcharTakesOneNumberOrEndsWithEight) {
  TempDir dir;
  WriteFileBytes(dir / "in", "a\tb\x7f");
  // In turn: no number, nothing after the sign, a number with text behind it, a number above 255
  // (0x1ff is 511), and no sign at all.
  for (const std::string value : {"-ichar=abc", "-ichar=", "-ichar=65abc", "-ichar=0x1ff", "-ichar"}) {
    SCOPED_TRACE(value);
    const ChildResult r = RunChild({kBinary, dir / "in", dir / "out", value});
    EXPECT_EQ(r.exit_code, 8);
    // The message repeats what follows the equals sign. Without one, find gives npos, and npos + 1
    // wraps to 0, so substr would return the whole option; hence the separate empty case.
    const std::size_t equals = value.find('=');
    EXPECT_EQ(r.err, "The value for ichar is invalid (0-255): " +
                         (equals == std::string::npos ? "" : value.substr(equals + 1)) +
                         "\nErrorLevel: 8\n");
    EXPECT_FALSE(PathExists(dir / "out"));
  }
  // Hexadecimal 2E is 46, the full stop, which replaces both the tab and the 0x7f byte.
  ASSERT_EQ(RunChild({kBinary, dir / "in", dir / "out", "-ichar=&H2E"}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "a.b.");
  // As C writes a byte; and quoted for sh, as the help shows it.
  ASSERT_EQ(RunChild({kBinary, dir / "in", dir / "out", "-ichar=0x2e"}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "a.b.");
  const ChildResult quoted =
      RunShell("cd '" + dir.Path() + "' && '" + kBinary + "' in out '-ichar=&H41'");
  ASSERT_EQ(quoted.exit_code, 0) << quoted.err;
  EXPECT_EQ(ReadFileBytes(dir / "out"), "aAbA");
}

TEST(Cli, LinesKeepsTheLinesOfALog) {
  TempDir dir;
  // Tab, CR and LF are kept; ESC, 0x07 and 0xff each become one blank, so the length stays the
  // same. The 0x07 before a blank therefore yields two blanks in "next  line".
  const std::string log = "12:00\tstart \x1b[32mok\x1b[0m\r\nnext\x07 line\n\xff\n";
  WriteFileBytes(dir / "app.log", log);
  const ChildResult r = RunChild({kBinary, dir / "app.log", dir / "clean.log", "-lines"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "clean.log"), "12:00\tstart  [32mok [0m\r\nnext  line\n \n");
}

TEST(Cli, HelpAndVersionPrintAndExitZero) {
  const ChildResult help = RunChild({kBinary, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  // Searching backwards from position 0 can match only at position 0, so this tests how the text
  // begins.
  EXPECT_EQ(help.out.rfind("   Tidybytes [options] [infile|-] [outfile|-]\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("-lines"), std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(RunChild({kBinary, "-h"}).out, help.out);
  EXPECT_EQ(RunChild({kBinary, "/?"}).out, help.out);
  for (const char* word : {"-?", "-help", "-HELP", "--HeLp"}) {
    EXPECT_EQ(RunChild({kBinary, word}).out, help.out) << word;
  }
  const ChildResult version = RunChild({kBinary, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "tidybytes " TIDY_VERSION "\n");
  EXPECT_EQ(RunChild({kBinary, "--Help"}).out, help.out);
  EXPECT_EQ(RunChild({kBinary, "--VERSION"}).out, version.out);
  EXPECT_EQ(RunChild({kBinary, "-V"}).out, version.out);
  // Alone only: anywhere else it is an option like another, and no option.
  EXPECT_EQ(RunChild({kBinary, "--help", "x"}).exit_code, 7);
  EXPECT_EQ(RunChild({kBinary, "in", "out", "--help"}).exit_code, 7);
  // What cannot be written ends with 1, as GNU tools end.
  for (const char* word : {"--help", "--version"}) {
    ChildOptions full;
    // /dev/full opens normally but fails every write with ENOSPC, so the program can notice the
    // loss only by checking the result of its writes.
    full.before_exec = [] {
      const int device = ::open("/dev/full", O_WRONLY);
      if (device < 0 || ::dup2(device, 1) < 0) GiveUpInChild("/dev/full");
    };
    EXPECT_EQ(RunChild({kBinary, word}, full).exit_code, 1) << word;
  }
}

TEST(Cli, ClosedStandardOutputChangesNothingButTheLines) {
  ChildOptions options;
  options.close_stdout = true;
  // With descriptor 1 closed, the next file a process opens may receive that number. The run must
  // still report the input, which relies on no file called "in" being in the test's working
  // directory.
  const ChildResult r = RunChild({kBinary, "in", "out"}, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(IsComplaint(r.err, "No input file: in: No such file or directory", 1));
}

TEST(Cli, DefaultOutputEqualsTr) {
  TempDir dir;
  WriteFileBytes(dir / "in", RandomBytes(3'000'000));
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // The doubled backslashes reach tr as octal ranges: 0-31 and 127-255. The second set is a single
  // blank, which tr repeats to the length of the first. LF is in the range, so line ends become
  // blanks too.
  ASSERT_EQ(RunShell("tr '\\000-\\037\\177-\\377' ' ' < '" + (dir / "in") + "' > '" +
                     (dir / "tr") + "'")
                .exit_code,
            0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(ReadFileBytes(dir / "out") == ReadFileBytes(dir / "tr"));
}

TEST(Cli, PipedInputIsCopiedWhole) {
  TempDir dir;
  const std::string input = RandomBytes(2'600'000);
  WriteFileBytes(dir / "src", input);
  // A pipe has no size to ask for and delivers the data in many smaller pieces. The shell returns
  // the exit code of the last command in the pipeline, which is the program's.
  const ChildResult r = RunShell("cat '" + (dir / "src") + "' | '" + kBinary + "' /dev/stdin '" +
                                 (dir / "out") + "'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_TRUE(ReadFileBytes(dir / "out") == Translated(input));
}

TEST(Cli, CharacterDeviceInputGivesAnEmptyOutput) {
  TempDir dir;
  const ChildResult r = RunChild({kBinary, "/dev/null", dir / "out"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(PathExists(dir / "out"));
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
}

// A file size limit is a disk that fills: the write fails (the signal it
// raises does not end the run), the run ends with 15, and the old output is
// left as it was, with nothing beside it.
TEST(Cli, FullDiskEndsWithFifteenAndLeavesTheOldOutput) {
  TempDir dir;
  const std::string input = RandomBytes(2'500'000);
  WriteFileBytes(dir / "in", input);
  for (const bool old_output : {true, false}) {
    SCOPED_TRACE(old_output ? "old output" : "new output");
    if (old_output) WriteFileBytes(dir / "out", "old");
    ChildOptions options;
    options.before_exec = [] {
      // The limit lies below the 2,500,000 bytes to be written, so the failure comes midway, after
      // part of the copy has been accepted. It is set in the child alone; the test writes its own
      // files without it.
      rlimit limit{1'500'000, 1'500'000};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, options);
    EXPECT_EQ(r.exit_code, 15);
    EXPECT_TRUE(IsComplaint(r.err, "Write failed: " + (dir / "out") + ": File too large", 15));
    EXPECT_EQ(r.out, "");
    if (old_output) {
      EXPECT_EQ(ReadFileBytes(dir / "out"), "old");
    } else {
      EXPECT_FALSE(PathExists(dir / "out"));
    }
    // Counting entries finds a leftover copy whatever its name: "in" and "out" make 2 with an old
    // output, "in" alone makes 1 without.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              old_output ? 2 : 1);
    std::filesystem::remove(dir / "out");
  }
}

// Another user's FIFO would hand the data to whoever reads it.
TEST(Cli, OutputThatIsAnotherUsersFifoOrTheInputUnderAnotherNameIsRefused) {
  TempDir dir;
  WriteFileBytes(dir / "in", "keep\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::link((dir / "in").c_str(), (dir / "hard").c_str()), 0);
  std::vector<std::string> outs = {dir / "hard", dir / "./in"};
  // Giving a file to another user normally needs root, so without that right the FIFO case is left
  // out and the two other names of the input are still tested.
  if (::lchown((dir / "fifo").c_str(), 65534, 65534) == 0) outs.push_back(dir / "fifo");
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    const ChildResult r = RunChild({kBinary, dir / "in", out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(IsComplaint(r.err, "Cannot overwrite output file: " + out + ": ", 2));
  }
  // Opening the output with truncation before comparing the two files would already have emptied
  // the input.
  EXPECT_EQ(ReadFileBytes(dir / "in"), "keep\n");
}

TEST(Cli, OutputThroughASymbolicLinkToTheInputLeavesTheInput) {
  TempDir dir;
  WriteFileBytes(dir / "in", "keep\n");
  ASSERT_EQ(::symlink((dir / "in").c_str(), (dir / "link").c_str()), 0);
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "link"});
  EXPECT_EQ(ReadFileBytes(dir / "in"), "keep\n");
  // Two results are accepted, success or refusal with 2; what holds in both is that the input
  // keeps its bytes.
  if (r.exit_code == 0) {
    // The link itself was replaced by a new file.
    struct stat info;
    // lstat looks at the link itself. stat would follow it to "in", a regular file, and the check
    // would pass even with the link still in place.
    ASSERT_EQ(::lstat((dir / "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(ReadFileBytes(dir / "link"), "keep ");
  } else {
    EXPECT_EQ(r.exit_code, 2);
  }
}

}  // namespace
}  // namespace tidy::testing

namespace tidy::testing {
namespace {

TEST(Cli, AFileNamedLikeTheConsoleIsAFile) {
  TempDir dir;
  WriteFileBytes(dir / "CONIN$", "in\x01put");
  const std::string run = "cd '" + dir.Path() + "' && '" + kBinary + "' ";
  // Standard input is /dev/null, so a program that took CONIN$ for the console or standard input
  // would leave "out" empty. The three runs form a chain: each reads what the one before wrote or
  // left, so their order matters.
  EXPECT_EQ(RunShell(run + "'CONIN$' out </dev/null").exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "in put");
  EXPECT_EQ(RunShell(run + "out 'CONIN$' </dev/null").exit_code, 0);
  // The file began with a 0x01 byte in this place; the blank shows that the second run really
  // replaced it.
  EXPECT_EQ(ReadFileBytes(dir / "CONIN$"), "in put");
  EXPECT_EQ(RunShell(run + "'CONIN$' 'CONOUT$' </dev/null").exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "CONOUT$"), "in put");
}

}  // namespace
}  // namespace tidy::testing
