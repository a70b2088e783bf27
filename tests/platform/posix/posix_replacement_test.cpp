// The replacement component on its own: the copy reaches the name only by
// its commit, an abandoned copy leaves nothing, and (debug builds) a step
// out of its order stops the program.
#include "platform/posix/posix_replacement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

using win::posix::Examined;
using win::posix::Replacement;

// Each test gets its own temporary directory and a descriptor for it, and hands that descriptor
// with a bare leaf name to Prepare. Bytes go in through the copy's own descriptor. The test then
// commits, abandons or drops the copy and checks the outcome by path, through file contents and
// the entry count.
class ReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { directory_ = ::open(dir_.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }
  void TearDown() override { ::close(directory_); }
  // The iterator skips "." and "..", so an empty directory counts 0, while a leftover under any
  // other name, hidden or not, adds one.
  std::size_t Entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                                                  std::filesystem::directory_iterator()));
  }
  // Identifies the file by device and inode, so another file later put at the same name compares
  // as different.
  Examined Look(const std::string& leaf) const {
    struct stat info {};
    EXPECT_EQ(::stat((dir_ / leaf).c_str(), &info), 0);
    return Examined{info.st_dev, info.st_ino};
  }
  TempDir dir_;
  int directory_ = -1;
};

TEST_F(ReplacementTest, TheCopyTakesTheNameOnlyWhenCommitted) {
  WriteFileBytes(dir_ / "out", "old");
  const Examined old = Look("out");
  int error = 0;
  auto made = Replacement::Prepare(directory_, "out", &old, 0644, error);
  ASSERT_NE(made, nullptr) << std::strerror(error);
  ASSERT_EQ(::write(made->Descriptor(), "new", 3), 3);
  EXPECT_EQ(ReadFileBytes(dir_ / "out"), "old");
  bool at_close = true;
  EXPECT_TRUE(made->Commit(error, at_close)) << std::strerror(error);
  EXPECT_EQ(ReadFileBytes(dir_ / "out"), "new");
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(ReplacementTest, AnAbandonedCopyLeavesNothing) {
  int error = 0;
  {
    auto made = Replacement::Prepare(directory_, "out", nullptr, 0644, error);
    ASSERT_NE(made, nullptr) << std::strerror(error);
    ASSERT_EQ(::write(made->Descriptor(), "new", 3), 3);
    made->Abandon();
  }
  {
    auto dropped = Replacement::Prepare(directory_, "out", nullptr, 0644, error);
    ASSERT_NE(dropped, nullptr);
  }  // gone with its owner
  // Checked after both blocks: a copy left by either the explicit Abandon or the plain destruction
  // makes this nonzero.
  EXPECT_EQ(Entries(), 0u);
}

TEST_F(ReplacementTest, AStepOutOfItsOrderStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the order is checked in debug builds";
#else
  // The threadsafe style runs the test binary again for the child, which goes through SetUp itself
  // and so commits in its own directory.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        int error = 0;
        bool at_close = false;
        auto made = Replacement::Prepare(directory_, "out", nullptr, 0644, error);
        made->Commit(error, at_close);
        made->Commit(error, at_close);  // a second commit of a copy already named
      },
      "replacement: Commit in phase");
#endif
}

}  // namespace
}  // namespace tidy::testing
