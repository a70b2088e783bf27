// Who may read an output afterwards: a new output takes the input's read and
// write bits (less the umask), a replaced one keeps its own bits, ACL and
// owner, and an output the caller may not write stays as it is.
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

#include "support/bytes.h"
#include "support/replacement_calls.h"
#include "support/run_harness.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
const std::string kData = "da\x01ta\n";
const std::string kClean = "da ta ";

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The permission bits as ls and chmod write them, so a failure reads "0644".
std::string Octal(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "0%03o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string ModeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? Octal(info.st_mode) : "missing";
}

ChildOptions WithUmask(mode_t mask) {
  ChildOptions options;
  options.before_exec = [mask] { ::umask(mask); };
  return options;
}

TEST(RightsKept, ANewOutputTakesTheReadAndWriteBitsOfItsInput) {
  const struct {
    mode_t input, mask, expected;
  } cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0755, 022, 0644},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "input 0" << c.input << ", umask 0" << c.mask);
    TempDir dir;
    WriteFileBytes(dir / "in", kData);
    ASSERT_EQ(::chmod((dir / "in").c_str(), c.input), 0);
    const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, WithUmask(c.mask));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out"), kClean);
    EXPECT_EQ(ModeOf(dir / "out"), Octal(c.expected));
  }
}

// A pipe has no bits worth passing on: the usual 0666 less the umask.
TEST(RightsKept, ANewOutputOfAPipeTakesTheUsualBits) {
  const struct {
    const char* mask;
    mode_t expected;
  } cases[] = {{"022", 0644}, {"077", 0600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    TempDir dir;
    const ChildResult r = RunShell("umask " + std::string(c.mask) + "; printf 'da\\001ta\\n' | " +
                                   Quoted(kBinary) + " - " + Quoted(dir / "out"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(ReadFileBytes(dir / "out"), kClean);
    EXPECT_EQ(ModeOf(dir / "out"), Octal(c.expected));
  }
}

TEST(RightsKept, AReplacedOutputKeepsItsOwnBitsAndOwner) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  ASSERT_EQ(::chmod((dir / "in").c_str(), 0644), 0);
  WriteFileBytes(dir / "out", "old output");
  ASSERT_EQ(::chmod((dir / "out").c_str(), 0600), 0);
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"}, WithUmask(022));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "out"), kClean);
  EXPECT_EQ(ModeOf(dir / "out"), "0600");

  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the old output to another user";
  WriteFileBytes(dir / "theirs", "their old output");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "theirs").c_str(), 0640), 0);
  const ChildResult theirs = RunChild({kBinary, dir / "in", dir / "theirs"}, WithUmask(022));
  ASSERT_EQ(theirs.exit_code, 0) << theirs.out;
  EXPECT_EQ(ReadFileBytes(dir / "theirs"), kClean);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "theirs").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 65534u);
  EXPECT_EQ(info.st_gid, 65534u);
  EXPECT_EQ(Octal(info.st_mode), "0640");
}

TEST(RightsKept, AReplacedOutputKeepsItsAcl) {
  TempDir dir;
  const std::string out = dir / "out";
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(out, "old output");
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const ChildResult set = RunShell("setfacl -m u:65534:rw " + Quoted(out) + " 2>&1");
  if (set.exit_code != 0) GTEST_SKIP() << "no ACL here (setfacl: " << set.out << ")";
  const std::string acl_command = "getfacl -c -n " + Quoted(out);
  const std::string before = RunShell(acl_command).out;
  ASSERT_NE(before.find("user:65534:rw-"), std::string::npos) << before;

  const ChildResult r = RunChild({kBinary, dir / "in", out}, WithUmask(022));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(out), kClean);
  EXPECT_EQ(RunShell(acl_command).out, before);
}

// A directory's default ACL gives a new file entries of its own; a replaced
// output keeps exactly its own ACL (here: none), as cp keeps it by writing
// into the same file.
TEST(RightsKept, ADirectoryDefaultAclAddsNothingToAReplacedOutput) {
  TempDir dir;
  const std::string out = dir / "out";
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(out, "old output");
  ASSERT_EQ(::chmod(out.c_str(), 0640), 0);
  const ChildResult set = RunShell("setfacl -d -m u:65534:rw " + Quoted(dir.Path()) + " 2>&1");
  if (set.exit_code != 0) GTEST_SKIP() << "no default ACL here (setfacl: " << set.out << ")";
  const std::string acl_command = "getfacl -c -n " + Quoted(out);
  const std::string before = RunShell(acl_command).out;
  const ChildResult r = RunChild({kBinary, dir / "in", out}, WithUmask(022));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(out), kClean);
  EXPECT_EQ(RunShell(acl_command).out, before);
  EXPECT_EQ(ModeOf(out), "0640");
}

int FlagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = -1;
  if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) flags = -1;
  if (fd >= 0) ::close(fd);
  return flags;
}

bool SetFlags(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return done;
}

// user.* attributes and the flags an owner can set (no dump, no atime) go
// with the output; immutable and append-only outputs are not replaced.
TEST(RightsKept, AttributesAndFileFlagsAreKept) {
  TempDir dir;
  const std::string out = dir / "out";
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(out, "old output");
  if (::setxattr(out.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user.* attributes on " << dir.Path();
  }
  const int plain = FlagsOf(out);
  const int kept = FS_NODUMP_FL | FS_NOATIME_FL;
  if (plain < 0 || !SetFlags(out, plain | kept)) GTEST_SKIP() << "no file flags on " << dir.Path();
  const ChildResult r = RunChild({kBinary, dir / "in", out});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(out), kClean);
  char value[16] = {};
  EXPECT_EQ(::getxattr(out.c_str(), "user.note", value, sizeof value), 4);
  EXPECT_EQ(std::string(value), "kept");
  EXPECT_EQ(FlagsOf(out) & kept, kept);

  for (const int refused : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    SCOPED_TRACE(refused);
    WriteFileBytes(dir / "locked", "locked output");
    if (!SetFlags(dir / "locked", FlagsOf(dir / "locked") | refused)) {
      GTEST_SKIP() << "cannot set flag " << refused << " here (needs root)";
    }
    const ChildResult locked = RunChild({kBinary, dir / "in", dir / "locked"});
    SetFlags(dir / "locked", FlagsOf(dir / "locked") & ~refused);
    EXPECT_EQ(locked.exit_code, 2);
    EXPECT_EQ(ReadFileBytes(dir / "locked"), "locked output");
    std::filesystem::remove(dir / "locked");
  }
}

// A right of the old output that cannot be given to the copy ends the run
// with 2 before anything is replaced.
TEST(RightsKept, ARightThatCannotBeGivenLeavesTheOldOutput) {
  for (const char* call : {"Chmod", "SetAttribute", "RemoveAttribute"}) {
    SCOPED_TRACE(call);
    TempDir dir;
    WriteFileBytes(dir / "in", kData);
    WriteFileBytes(dir / "out", "old output");
    if (std::string_view(call) == "SetAttribute" &&
        ::setxattr((dir / "out").c_str(), "user.note", "x", 1, 0) != 0) {
      continue;
    }
    ReplacementCallHook hook([call](std::string_view made) { return made == call ? EPERM : 0; });
    const RunOutcome outcome = RunProgram("tidybytes " + (dir / "in") + " " + (dir / "out"));
    EXPECT_EQ(outcome.exit_code, 2u);
    EXPECT_EQ(ReadFileBytes(dir / "out"), "old output");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                            std::filesystem::directory_iterator()),
              2);
  }
}

// Whoever holds another name of the old output still sees the old data: the
// output is a new file, not the old one rewritten.
TEST(RightsKept, AHardLinkToAReplacedOutputKeepsTheOldData) {
  TempDir dir;
  WriteFileBytes(dir / "in", kData);
  WriteFileBytes(dir / "out", "old output");
  ASSERT_EQ(::link((dir / "out").c_str(), (dir / "other name").c_str()), 0);
  const ChildResult r = RunChild({kBinary, dir / "in", dir / "out"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(ReadFileBytes(dir / "out"), kClean);
  EXPECT_EQ(ReadFileBytes(dir / "other name"), "old output");
}

// Drops every right of root: the user and group "nobody", no other groups.
bool BecomeNobody() {
  return ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0;
}

// The caller may delete the old output (the directory is its own) but not
// write it: replacing it would take over a file the caller was not given.
TEST(RightsKept, AnOutputTheCallerMayNotWriteStaysAsItIs) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the user nobody";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
  const std::string own = dir / "own";
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  WriteFileBytes(own + "/in", kData);
  WriteFileBytes(own + "/rootfile", "root's data");
  ASSERT_EQ(::chmod((own + "/rootfile").c_str(), 0644), 0);
  ASSERT_EQ(::chown((own + "/in").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  // A copy nobody may run: the build tree may lie where nobody cannot reach.
  const std::string binary = dir / "tidybytes";
  std::error_code error;
  std::filesystem::copy_file(kBinary, binary, error);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(::chmod(binary.c_str(), 0755), 0);

  const pid_t probe = ::fork();
  if (probe == 0) ::_exit(BecomeNobody() && ::access(binary.c_str(), X_OK) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(::waitpid(probe, &status, 0), probe);
  if (status != 0) GTEST_SKIP() << "the user nobody (65534) cannot run " << binary;

  ChildOptions options;
  options.before_exec = [] {
    if (!BecomeNobody()) GiveUpInChild("switch to the user nobody");
  };
  const ChildResult r = RunChild({binary, own + "/in", own + "/rootfile"}, options);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "Cannot overwrite output file\r\nErrorLevel: 2\r\n");
  EXPECT_EQ(ReadFileBytes(own + "/rootfile"), "root's data");
  struct stat info {};
  ASSERT_EQ(::stat((own + "/rootfile").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(Octal(info.st_mode), "0644");
}

}  // namespace
}  // namespace tidy::testing
