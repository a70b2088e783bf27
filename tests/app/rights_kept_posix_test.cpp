// Who may read an output afterwards: a new output takes the input's read and
// write bits (less the umask), a replaced one keeps its own bits, ACL and
// owner, and an output the caller may not write stays as it is.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/message_lines.h"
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
  EXPECT_TRUE(IsComplaint(r.err, "Cannot overwrite output file: ", 2));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFileBytes(own + "/rootfile"), "root's data");
  struct stat info {};
  ASSERT_EQ(::stat((own + "/rootfile").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(Octal(info.st_mode), "0644");
}

}  // namespace
}  // namespace tidy::testing
