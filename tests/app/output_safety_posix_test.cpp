// Outputs that are not plain new files: another user's link in a shared
// directory, devices, FIFOs, terminals, descriptors the caller handed over,
// and the input itself behind a descriptor.
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/pseudo_terminal.h"
#include "support/message_lines.h"
#include "support/spawn.h"
#include "support/temp_dir.h"
#include "support/wait_for.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
// Refused with 2, the line on standard error, nothing on standard output.
::testing::AssertionResult Refused(const ChildResult& r) {
  if (!r.out.empty()) return ::testing::AssertionFailure() << "standard output: " << r.out;
  return IsComplaint(r.err, "Cannot overwrite output file: ", 2);
}
const std::string kData = std::string("da\x1bta\r\n\x01\xff end", 13);

// What is waiting to be read from `fd` (non-blocking) now.
std::string Pending(int fd) { return ReadUntilQuiet(fd, 100); }

// For before_exec: `path` opened with `flags` as descriptor `fd` of the child.
void OpenAs(const std::string& path, int flags, int fd) {
  const int opened = ::open(path.c_str(), flags);
  if (opened < 0 || ::dup2(opened, fd) < 0) GiveUpInChild(path.c_str());
  if (opened != fd) ::close(opened);
}

// A directory everyone may write to, like /tmp, inside `dir` (itself made
// reachable by other users); empty when it could not be made.
std::string StickyDirectoryIn(const TempDir& dir) {
  const std::string shared = dir / "shared";
  if (::chmod(dir.Path().c_str(), 0755) != 0 || ::mkdir(shared.c_str(), 0755) != 0 ||
      ::chmod(shared.c_str(), 01777) != 0) {
    return "";
  }
  return shared;
}

// A link another user planted in a directory everyone may write to (like
// /tmp) would let that user aim root's output anywhere.
TEST(OutputSafety, AnotherUsersLinkInAStickyDirectoryIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to the user nobody";
  TempDir dir;
  const std::string shared = StickyDirectoryIn(dir);
  if (shared.empty()) FAIL() << "no sticky directory";
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(dir / "victim", "victim");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // Read end held open, so that a run that writes to the FIFO does not wait
  // and what it wrote shows here.
  const int fifo = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);

  for (const std::string& target : {std::string("/dev/null"), dir / "fifo", dir / "victim"}) {
    SCOPED_TRACE(target);
    const std::string link = shared + "/out";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
    const ChildResult r = RunChild({kBinary, dir / "in", link});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Refused(r));
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0) << "the link is gone";
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(info.st_uid, 65534u);
    std::error_code error;
    EXPECT_EQ(std::filesystem::read_symlink(link, error).string(), target);
    ASSERT_EQ(::unlink(link.c_str()), 0);
  }
  EXPECT_EQ(ReadFileBytes(dir / "victim"), "victim");
  EXPECT_EQ(Pending(fifo), "") << "data went through the link into the FIFO";
  ::close(fifo);
}

// The same link as a directory on the way: what it leads to is as much the
// link maker's choice as a link at the name itself.
TEST(OutputSafety, AnotherUsersLinkOnTheWayIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to the user nobody";
  TempDir dir;
  const std::string shared = StickyDirectoryIn(dir);
  if (shared.empty()) FAIL() << "no sticky directory";
  ASSERT_EQ(::mkdir((dir / "target").c_str(), 0755), 0);
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(dir / "target/file", "victim");
  const std::string link = shared + "/evil";
  ASSERT_EQ(::symlink((dir / "target").c_str(), link.c_str()), 0);
  ASSERT_EQ(::lchown(link.c_str(), 65534, 65534), 0);
  const ChildResult existing = RunChild({kBinary, dir / "in", link + "/file"});
  EXPECT_EQ(existing.exit_code, 2);
  EXPECT_TRUE(Refused(existing));
  const ChildResult created = RunChild({kBinary, dir / "in", link + "/new"});
  EXPECT_EQ(created.exit_code, 3);
  EXPECT_EQ(ReadFileBytes(dir / "target/file"), "victim");
  EXPECT_FALSE(PathExists(dir / "target/new"));
  // The caller's own link on the way is followed as always.
  ASSERT_EQ(::lchown(link.c_str(), 0, 0), 0);
  const ChildResult own = RunChild({kBinary, dir / "in", link + "/new"});
  EXPECT_EQ(own.exit_code, 0) << own.out;
  EXPECT_EQ(ReadFileBytes(dir / "target/new"), Translated(kData));
}

// A descriptor name whose number is not open is no stream: it must never
// reach a descriptor the program opened itself (its directory "/dev/fd/").
TEST(OutputSafety, ADescriptorNameThatIsNotOpenIsNoOutput) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  for (const char* out : {"/dev/fd/4", "/proc/self/fd/4"}) {
    SCOPED_TRACE(out);
    ChildOptions options;
    options.before_exec = [] { ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC); };
    const ChildResult r = RunChild({kBinary, dir / "in", out}, options);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(Refused(r));
  }
}

TEST(OutputSafety, DevicesAndStreamsAsTheOutput) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  // /dev/zero takes anything and gives nothing back: no stream to write to.
  const ChildResult zero = RunChild({kBinary, dir / "in", "/dev/zero"});
  EXPECT_EQ(zero.exit_code, 2);
  EXPECT_TRUE(Refused(zero));
  const ChildResult null = RunChild({kBinary, dir / "in", "/dev/null"});
  EXPECT_EQ(null.exit_code, 0);
  EXPECT_EQ(null.out, "");

  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const int fifo = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo, 0);
  const ChildResult to_fifo = RunChild({kBinary, dir / "in", dir / "fifo"});
  EXPECT_EQ(to_fifo.exit_code, 0) << to_fifo.out;
  EXPECT_EQ(Pending(fifo), Translated(kData));
  ::close(fifo);

  const PseudoTerminal tty = OpenPseudoTerminal(24, 80);
  ASSERT_GE(tty.slave, 0) << "no pseudo-terminal";
  // Only printable bytes arrive, so the terminal's output settings change none.
  const ChildResult to_tty = RunChild({kBinary, dir / "in", tty.name});
  EXPECT_EQ(to_tty.exit_code, 0) << to_tty.out;
  EXPECT_EQ(Pending(tty.master), Translated(kData));
  ::close(tty.slave);
  ::close(tty.master);
}

// The caller's own descriptor is written, not the file reopened: opened for
// appending, the data lands after what the file held.
TEST(OutputSafety, NamesOfAnInheritedDescriptorWriteThroughIt) {
  const struct {
    const char* out;
    int fd;
  } cases[] = {
      {"-", 1},           {"/dev/stdout", 1}, {"/dev/fd/1", 1},
      {"/proc/self/fd/1", 1}, {"/dev/fd/5", 5}, {"/proc/self/fd/5", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    TempDir dir;
    WriteFileBytes(dir / "in", kData);
    const std::string sink = dir / "sink";
    WriteFileBytes(sink, "old");
    ChildOptions options;
    options.before_exec = [&] { OpenAs(sink, O_WRONLY | O_APPEND, c.fd); };
    const ChildResult r = RunChild({kBinary, dir / "in", c.out}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFileBytes(sink), "old" + Translated(kData));
  }
}

// The input reached through a descriptor the caller opened on it: writing
// there would destroy what is still to be read. The run gives up before the
// first byte, and its lines stay out of the file.
TEST(OutputSafety, TheInputBehindADescriptorIsNeverTheOutput) {
  const struct {
    const char* out;
    int fd;
    int flags;
  } cases[] = {
      {"-", 1, O_WRONLY | O_APPEND},
      {"/dev/stdout", 1, O_WRONLY | O_APPEND},
      {"/dev/stdout", 1, O_RDWR},
      {"/dev/fd/1", 1, O_WRONLY | O_APPEND},
      {"/proc/self/fd/1", 1, O_WRONLY | O_APPEND},
      {"/dev/fd/4", 4, O_RDWR},
      {"/proc/self/fd/4", 4, O_RDWR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.out) + ((c.flags & O_APPEND) != 0 ? " appending" : " read-write"));
    TempDir dir;
    const std::string in = dir / "in";
    WriteFileBytes(in, kData);
    ChildOptions options;
    options.before_exec = [&] { OpenAs(in, c.flags, c.fd); };
    const ChildResult r = RunChild({kBinary, in, c.out}, options);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(Refused(r));
    EXPECT_EQ(ReadFileBytes(in), kData);
  }
}

}  // namespace
}  // namespace tidy::testing
