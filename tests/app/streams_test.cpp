// The real program in pipelines: "-" for standard input and output, links to
// a descriptor, FIFOs and devices as the output, and where the message lines
// go when the data goes to standard output.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "support/bytes.h"
#include "support/message_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

class Streams : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(In(), kData); }
  std::string In() const { return dir_ / "in"; }
  // `script` with $T standing for the program and $D for the test's directory.
  ChildResult Shell(const std::string& script) const {
    return RunShell("T=" + Quoted(kBinary) + "; D=" + Quoted(dir_.Path()) + "; cd \"$D\" && " +
                    script);
  }

  const std::string kData = std::string("a\x1b" "b\r\n\x01z", 7);
  const std::string kClean = "a b   z";
  TempDir dir_;
};

TEST_F(Streams, StandardStreamsCarryTheData) {
  const struct {
    const char* script;
    std::string out;
  } cases[] = {
      {"\"$T\" in -", kClean},
      {"\"$T\" in /dev/stdout | cat", kClean},
      {"\"$T\" in /dev/fd/1", kClean},
      {"\"$T\" in /proc/self/fd/1", kClean},
      {"printf 'a\\033b' | \"$T\" - -", "a b"},
      {"\"$T\" - - < in", kClean},
      // Read from where the shell left standard input, to its end.
      {"{ head -c 2 >/dev/null; \"$T\" - -; } < in", "b   z"},
      // Nothing is replaced, so nothing is asked: without a terminal a
      // question would be answered "no".
      {"\"$T\" in - -oprompt", kClean},
      {"\"$T\" in /dev/null && echo ok", "ok\n"},
      {"\"$T\" in /dev/stdout > f; cat f", kClean},
      {"echo head > f; \"$T\" in /dev/stdout >> f; cat f", "head\n" + kClean},
      {"mkfifo p; cat p & \"$T\" in p; wait", kClean},
      {"mkfifo p; ln -s p to_p; cat p & \"$T\" in to_p; wait", kClean},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildResult r = Shell(std::string(c.script) + "; rm -f p to_p f");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(ReadFileBytes(In()), kData);
}

TEST_F(Streams, MessagesStayOutOfTheDataOnStandardOutput) {
  const struct {
    const char* script;
    int level;
    std::string err;
  } cases[] = {
      {"\"$T\" missing -", 1, "No input file: missing: No such file or directory\nErrorLevel: 1\n"},
      // Known from the command line alone: before any file is looked at.
      {"\"$T\" in - -x", 7, "Invalid option: -x\nErrorLevel: 7\n"},
      {"\"$T\" in - -ichar=abc", 8, "The value for ichar is invalid (0-255): abc\nErrorLevel: 8\n"},
      {"\"$T\" in - extra", 6,
       "Invalid Command Format: incorrect number of command line arguments\n"
       "   Tidybytes [options] [infile|-] [outfile|-]\n   Tidybytes -i [options] file...\n"
       "   Tidybytes -check [options] [file...]\n"
       "ErrorLevel: 6\nTry 'tidybytes --help' for more information.\n"},
      // The writes fail: the line goes where the data does not.
      {"\"$T\" in - 1</dev/null", 15, "Write failed: -: Permission denied\nErrorLevel: 15\n"},
      {"\"$T\" in /dev/stdout 1</dev/null", 15,
       "Write failed: /dev/stdout: Permission denied\nErrorLevel: 15\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const ChildResult r = Shell(c.script);
    EXPECT_EQ(r.exit_code, c.level);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  // Any other output too: standard output carries data only.
  const ChildResult r = Shell("\"$T\" missing out");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "No input file: missing: No such file or directory\nErrorLevel: 1\n");
}

// A FIFO or device of another user would hand the data to whoever reads it;
// a block device, a socket and a directory are no streams to write either.
TEST_F(Streams, OtherStreamsAreRefusedAndLeftAsTheyAre) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0666), 0);
  if (::lchown((dir_ / "fifo").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "cannot give a FIFO to the user nobody";
  }
  ASSERT_EQ(::mknod((dir_ / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(::lchown((dir_ / "null").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::mknod((dir_ / "block").c_str(), S_IFBLK | 0600, makedev(7, 200)), 0);
  ASSERT_EQ(::mkdir((dir_ / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink((dir_ / "fifo").c_str(), (dir_ / "to_fifo").c_str()), 0);
  for (const char* name : {"fifo", "to_fifo", "null", "block", "sub"}) {
    SCOPED_TRACE(name);
    const std::string out = dir_ / name;
    struct stat before {};
    ASSERT_EQ(::lstat(out.c_str(), &before), 0);
    const ChildResult r = RunChild({kBinary, In(), out});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(IsComplaint(r.err, "Cannot overwrite output file: " + out + ": ", 2));
    EXPECT_EQ(r.out, "");
    struct stat after {};
    ASSERT_EQ(::lstat(out.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
  }
}

// As root the system's /dev/stdout could be deleted; a private mount
// namespace with its own /dev keeps the machine's safe whatever happens.
TEST_F(Streams, DevStdoutStaysALinkForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may delete /dev/stdout";
  const ChildResult probe = RunShell("unshare -m --propagation private true");
  if (probe.exit_code != 0) GTEST_SKIP() << "no private mount namespace";
  const ChildResult r = Shell(
      "unshare -m --propagation private sh -c '"
      "mount -t tmpfs none /dev && ln -s /proc/self/fd/1 /dev/stdout && "
      "\"$0\" in /dev/stdout > f; echo $?; test -L /dev/stdout && echo link' \"$T\"; cat f");
  EXPECT_EQ(r.out, "0\nlink\n" + kClean);
}

}  // namespace
}  // namespace tidy::testing
