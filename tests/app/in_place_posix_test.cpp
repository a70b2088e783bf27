// "-i": files cleaned into themselves, as sed -i cleans them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/bytes.h"
#include "support/message_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
const std::string kLog = "12:00 \x1b[31mFAILED\x1b[0m\tcaf\xc3\xa9\x01\n";
const std::string kCleanLog = "12:00      FAILED    \tcaf\xc3\xa9 \n";  // -lines -utf8 -esc

std::set<std::string> Entries(const TempDir& dir) {
  const ChildResult listing = RunShell("cd '" + dir.Path() + "' && ls -A");
  std::set<std::string> names;
  std::string line;
  for (const char c : listing.out) {
    if (c != '\n') {
      line += c;
    } else {
      names.insert(line);
      line.clear();
    }
  }
  return names;
}

// The README's way to clean many logs: every match of the wildcard, each in
// place, with its rights; nothing else appears and nothing is printed.
TEST(InPlace, EveryMatchOfAWildcardIsCleanedIntoItself) {
  TempDir dir;
  WriteFileBytes(dir / "app1.log", kLog);
  WriteFileBytes(dir / "app2.log", "second\x07\n" + kLog);
  ASSERT_EQ(::chmod((dir / "app2.log").c_str(), 0640), 0);
  const ChildResult r =
      RunShell("cd '" + dir.Path() + "' && '" + kBinary + "' -i -lines -utf8 -esc *.log");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFileBytes(dir / "app1.log"), kCleanLog);
  EXPECT_EQ(ReadFileBytes(dir / "app2.log"), "second \n" + kCleanLog);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "app2.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"app1.log", "app2.log"}));
  // "--in-place" is the same option.
  WriteFileBytes(dir / "app1.log", "a\x01");
  EXPECT_EQ(RunChild({kBinary, "--in-place", dir / "app1.log"}).exit_code, 0);
  EXPECT_EQ(ReadFileBytes(dir / "app1.log"), "a ");
}

// What cannot take its own copy is refused with 2 and why; each failure has
// its own line, the other files are still cleaned, and the run ends with
// the first failure's code.
TEST(InPlace, EachFailureHasItsLineAndTheOthersAreStillCleaned) {
  TempDir dir;
  WriteFileBytes(dir / "good1", "a\x01");
  WriteFileBytes(dir / "linked", "b\x01");
  ASSERT_EQ(::link((dir / "linked").c_str(), (dir / "other-name").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  WriteFileBytes(dir / "good2", "c\x01");
  const ChildResult r = RunShell("cd '" + dir.Path() + "' && '" + kBinary +
                                 "' -i good1 missing linked folder fifo - good2 </dev/null");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "No input file: missing: No such file or directory\n"
            "Cannot overwrite output file: linked: it has other hard links\n"
            "Cannot overwrite output file: folder: a directory\n"
            "Cannot overwrite output file: fifo: a stream or device\n"
            "Cannot overwrite output file: -: a stream or device\n"
            "ErrorLevel: 1\n");
  EXPECT_EQ(ReadFileBytes(dir / "good1"), "a ");
  EXPECT_EQ(ReadFileBytes(dir / "good2"), "c ");
  EXPECT_EQ(ReadFileBytes(dir / "linked"), "b\x01");
  EXPECT_EQ(ReadFileBytes(dir / "other-name"), "b\x01");
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"fifo", "folder", "good1", "good2", "linked",
                                                 "other-name"}));
}

// The old file stays until its cleaned copy is whole: a copy that cannot be
// written leaves it as it was, and no copy lies beside it.
TEST(InPlace, AFailedCopyLeavesTheFileAsItWas) {
  TempDir dir;
  const std::string big = RandomBytes(2'500'000);
  WriteFileBytes(dir / "big", big);
  WriteFileBytes(dir / "small", "s\x01");
  ChildOptions options;
  options.before_exec = [] {
    rlimit limit{1'500'000, 1'500'000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const ChildResult r = RunChild({kBinary, "-i", dir / "big", dir / "small"}, options);
  EXPECT_EQ(r.exit_code, 15);
  EXPECT_EQ(r.err, "Write failed: " + (dir / "big") + ": File too large\nErrorLevel: 15\n");
  EXPECT_TRUE(ReadFileBytes(dir / "big") == big);
  EXPECT_EQ(ReadFileBytes(dir / "small"), "s ");
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"big", "small"}));
}

TEST(InPlace, CommandLinesOfItsOwn) {
  TempDir dir;
  WriteFileBytes(dir / "f", "f\x01");
  const struct {
    std::vector<std::string> arguments;
    int level;
    std::string err;
  } cases[] = {
      // No file: nothing to clean.
      {{"-i", "-lines"}, 6,
       "Invalid Command Format: incorrect number of command line arguments\n"
       "   Tidybytes [options] [infile|-] [outfile|-]\n   Tidybytes -i [options] file...\n"
       "   Tidybytes -check [options] [file...]\n"
       "ErrorLevel: 6\nTry 'tidybytes --help' for more information.\n"},
      {{"-i", dir / "f", "-x"}, 7, "Invalid option: -x\nErrorLevel: 7\n"},
      {{"-i=yes", dir / "f"}, 7, "Invalid option: -i=yes\nErrorLevel: 7\n"},
      // Without a terminal the question cannot be asked: the file stays.
      {{"-i", "-oprompt", dir / "f"}, 9,
       "User requested to leave output file alone. Operation cancelled.: " + (dir / "f") +
           ": no terminal to ask on\nErrorLevel: 9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    std::vector<std::string> argv = {kBinary};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    ChildOptions options;
    options.before_exec = [] { ::setsid(); };
    const ChildResult r = RunChild(argv, options);
    EXPECT_EQ(r.exit_code, c.level);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFileBytes(dir / "f"), "f\x01");
  }
}

}  // namespace
}  // namespace tidy::testing
