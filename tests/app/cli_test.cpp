// The real program, run as a script would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

TEST(Cli, NoArgumentsPrintsThreeLinesAndExitsFive) {
  const ChildResult r = RunChild({kBinary});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out,
            "Invalid Command Format: no command line arguments found\r\n"
            "   Tidybytes [infile] [outfile]\r\n"
            "ErrorLevel: 5\r\n");
  EXPECT_EQ(r.err, "");
}

TEST(Cli, ArgumentsAreJoinedWithSpacesIntoOneTail) {
  // An empty argument makes an empty field, as two spaces would.
  TempDir dir;
  WriteFileBytes(dir / "in", "x");
  const ChildResult r = RunChild({kBinary, dir / "in", "", "never-created"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "Cannot create output file: \r\nErrorLevel: 3\r\n");
  EXPECT_FALSE(PathExists("never-created"));
}

TEST(Cli, ClosedStandardOutputChangesNothingButTheLines) {
  ChildOptions options;
  options.close_stdout = true;
  const ChildResult r = RunChild({kBinary, "in"}, options);
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.err, "");
}

TEST(Cli, DefaultOutputEqualsTr) {
  TempDir dir;
  WriteFileBytes(dir / "in", RandomBytes(3'000'000));
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(RunShell("tr '\\000-\\037\\177-\\377' ' ' < '" + (dir / "in") + "' > '" +
                     (dir / "tr") + "'")
                .exit_code,
            0);
  EXPECT_TRUE(ReadFileBytes(dir / "out") == ReadFileBytes(dir / "tr"));
}

TEST(Cli, PipedInputIsCopiedWhole) {
  TempDir dir;
  const std::string input = RandomBytes(2'600'000);
  WriteFileBytes(dir / "src", input);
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

TEST(Cli, FullDiskEndsWithFifteenAndKeepsTheChunksWritten) {
  TempDir dir;
  const std::string input = RandomBytes(2'500'000);
  WriteFileBytes(dir / "in", input);
  ChildOptions options;
  options.before_exec = [] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{1'500'000, 1'500'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, options);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.out, "ErrorLevel: 15\r\n");
  const std::string output = ReadFileBytes(dir / "out");
  ASSERT_GE(output.size(), 1'024'000u);
  EXPECT_TRUE(output == Translated(input.substr(0, output.size())));
}

// Another user's FIFO would hand the data to whoever reads it.
TEST(Cli, OutputThatIsAnotherUsersFifoOrTheInputUnderAnotherNameIsRefused) {
  TempDir dir;
  WriteFileBytes(dir / "in", "keep\n");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::link((dir / "in").c_str(), (dir / "hard").c_str()), 0);
  std::vector<std::string> outs = {dir / "hard", dir / "./in"};
  if (::lchown((dir / "fifo").c_str(), 65534, 65534) == 0) outs.push_back(dir / "fifo");
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    const ChildResult r = RunChild({kBinary, dir / "in", out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "Cannot overwrite output file\r\nErrorLevel: 2\r\n");
  }
  EXPECT_EQ(ReadFileBytes(dir / "in"), "keep\n");
}

TEST(Cli, OutputThroughASymbolicLinkToTheInputLeavesTheInput) {
  TempDir dir;
  WriteFileBytes(dir / "in", "keep\n");
  ASSERT_EQ(::symlink((dir / "in").c_str(), (dir / "link").c_str()), 0);
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "link"});
  EXPECT_EQ(ReadFileBytes(dir / "in"), "keep\n");
  if (r.exit_code == 0) {
    // The link itself was replaced by a new file.
    struct stat info;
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
  EXPECT_EQ(RunShell(run + "'CONIN$' out </dev/null").exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "in put");
  EXPECT_EQ(RunShell(run + "out 'CONIN$' </dev/null").exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "CONIN$"), "in put");
}

}  // namespace
}  // namespace tidy::testing
