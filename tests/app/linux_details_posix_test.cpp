// Things a Linux user takes for granted: a lock another process holds on the
// input is no reason to refuse it, a dot file or a file under /dev/shm is a
// file like any other, and a failed run appends nothing to the file its
// standard output was sent to.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
const std::string kData = "da\x1bta\r\n\x01 end";

// Locks on Linux are advisory: whoever holds one asked others to wait, not
// to fail.
TEST(LinuxDetails, AnInputLockedByAnotherProcessIsCopied) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  const int held = ::open((dir / "in").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"});
  ::close(held);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "out"), Translated(kData));
}

// A leading dot only hides a name from ls; /dev/shm is a tmpfs like /tmp.
TEST(LinuxDetails, ADotFileAndAFileUnderDevShmAreReplaced) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  std::vector<std::string> outs = {dir / ".hidden"};
  std::string shm_name = "/dev/shm/tidybytes-XXXXXX";
  const int shm = ::mkstemp(shm_name.data());
  if (shm >= 0) {
    ::close(shm);
    outs.push_back(shm_name);
  }
  for (const std::string& out : outs) {
    SCOPED_TRACE(out);
    WriteFileBytes(out, "old output, longer than the new one");
    const ChildResult r = RunChild({kBinary, dir / "in", out});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFileBytes(out), Translated(kData));
  }
  if (shm >= 0) ::unlink(shm_name.c_str());
  if (shm < 0) GTEST_SKIP() << "no file could be made under /dev/shm";
}

// `tidybytes nosuch /dev/stdout >> agg.txt`: the run fails before any data,
// and its lines go to standard error, not into agg.txt.
TEST(LinuxDetails, AFailedRunAppendsNothingToStandardOutput) {
  for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "-"}) {
    SCOPED_TRACE(out);
    TempDir dir;
    const std::string aggregate = dir / "agg.txt";
    WriteFileBytes(aggregate, "earlier runs\n");
    ChildOptions options;
    options.before_exec = [&dir, &aggregate] {
      if (::chdir(dir.Path().c_str()) != 0) GiveUpInChild("chdir");
      const int fd = ::open(aggregate.c_str(), O_WRONLY | O_APPEND);
      if (fd < 0 || ::dup2(fd, 1) < 0) GiveUpInChild("agg.txt");
      ::close(fd);
    };
    const ChildResult r = RunChild({kBinary, "nosuch", out}, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "No input file: nosuch: No such file or directory\nErrorLevel: 1\n");
    EXPECT_EQ(ReadFileBytes(aggregate), "earlier runs\n");
  }
}

}  // namespace
}  // namespace tidy::testing
