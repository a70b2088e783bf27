// Outputs on a FUSE file system that misbehaves as network and upload file
// systems do (tests/helpers/lying_fs.cpp): a close that fails, a rename
// without RENAME_NOREPLACE or RENAME_EXCHANGE, no hard links. Whatever the
// file system lacks, the output is the old file whole or the new one whole,
// readable at once when the run says 0, and nothing of the run's own stays.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/fuse_mount.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
#ifdef TIDY_LYING_FS
const std::string kLyingFs = TIDY_LYING_FS;
#else
const std::string kLyingFs;
#endif

class FuseOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kLyingFs.empty()) {
      GTEST_SKIP() << "lying_fs was not built (no fuse3 for pkg-config, or a cross build)";
    }
    ASSERT_EQ(::mkdir((dir_ / "backing").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "served").c_str(), 0755), 0);
    for (const char* d : {"ok.w", "close.w.c5", "full.w.c28", "quota.w.c122", "flags.w.r",
                          "bare.w.r.l"}) {
      ASSERT_EQ(::mkdir((dir_ / ("backing/" + std::string(d))).c_str(), 0755), 0);
    }
    mount_ = std::make_unique<FuseMount>(kLyingFs, std::vector<std::string>{dir_ / "backing"},
                                         dir_ / "served");
    if (!mount_->WhyNot().empty()) GTEST_SKIP() << "no FUSE here: " << mount_->WhyNot();
    input_ = RandomBytes(2'500'000, 21);
    WriteFileBytes(dir_ / "in", input_);
  }
  void TearDown() override { mount_.reset(); }

  std::string Served(const std::string& name) const { return dir_ / ("served/" + name); }
  std::vector<std::string> Entries(const std::string& directory) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Served(directory))) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;  // declared first: it outlives the mount
  std::unique_ptr<FuseMount> mount_;
  std::string input_;
};

// A close that fails (EIO, ENOSPC, EDQUOT) is a copy that may not be whole:
// 15, and the old output stays (no output, where there was none). Without
// rename flags, and without links too, the copy is whole at the name the
// moment the run ends with 0.
TEST_F(FuseOutputs, TheOutputIsTheOldFileOrTheWholeCopy) {
  const struct {
    const char* directory;
    int exit_code;
  } cases[] = {{"close.w.c5", 15}, {"full.w.c28", 15}, {"quota.w.c122", 15},
               {"ok.w", 0},        {"flags.w.r", 0},   {"bare.w.r.l", 0}};
  for (const auto& c : cases) {
    for (const bool old_output : {true, false}) {
      SCOPED_TRACE(std::string(c.directory) + (old_output ? ", old output" : ", new output"));
      const std::string out = Served(std::string(c.directory) + "/out");
      std::filesystem::remove(out);
      if (old_output) WriteFileBytes(out, "old");
      const ChildResult r = RunChild({kBinary, dir_ / "in", out});
      EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
      if (c.exit_code == 0) {
        EXPECT_TRUE(ReadFileBytes(out) == Translated(input_));
      } else if (old_output) {
        EXPECT_EQ(ReadFileBytes(out), "old");
      }
      const bool named = c.exit_code == 0 || old_output;
      EXPECT_EQ(Entries(c.directory), named ? std::vector<std::string>{"out"}
                                            : std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace tidy::testing
