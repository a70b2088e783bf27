// Inputs whose reads come short and whose reported size is wrong: files of a
// FUSE file system that misbehaves on purpose (tests/helpers/lying_fs.cpp),
// and the kernel's own /proc and /sys files. The output is what the reads
// gave until one gave nothing: no byte invented, none padded, none dropped.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/fuse_mount.h"
#include "support/same_bytes.h"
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

// A lying_fs mount over a backing directory of the test's own: a file
// written to Backing(name) is read as Served(name).
class LyingFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kLyingFs.empty()) {
      GTEST_SKIP() << "lying_fs was not built (no fuse3 for pkg-config, or a cross build)";
    }
    ASSERT_EQ(::mkdir(Backing("").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(Served("").c_str(), 0755), 0);
    mount_ = std::make_unique<FuseMount>(kLyingFs, std::vector<std::string>{Backing("")}, Served(""));
    if (!mount_->WhyNot().empty()) GTEST_SKIP() << "no FUSE here: " << mount_->WhyNot();
  }
  void TearDown() override { mount_.reset(); }

  std::string Backing(const std::string& name) const { return dir_ / ("backing/" + name); }
  std::string Served(const std::string& name) const { return dir_ / ("served/" + name); }
  std::string Out() const { return dir_ / "out"; }

  TempDir dir_;  // declared first: it outlives the mount
  std::unique_ptr<FuseMount> mount_;
};

// Each read answers at most K bytes, fewer than the program asks for.
TEST_F(LyingFiles, ShortReadsAreCopiedWhole) {
  const struct {
    long long most_per_read;
    std::size_t size;
  } cases[] = {
      {1, 3'000}, {7, 70'001}, {4'096, 1'100'000}, {100'000, 3'000'000}, {1'000'000, 2'500'000},
  };
  for (const auto& c : cases) {
    const std::string name = "in.k" + std::to_string(c.most_per_read);
    SCOPED_TRACE(name + ", " + std::to_string(c.size) + " bytes");
    const std::string data = RandomBytes(c.size, static_cast<unsigned>(c.most_per_read));
    WriteFileBytes(Backing(name), data);
    const ChildResult r = RunChild({kBinary, Served(name), Out()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(SameBytes(ReadFileBytes(Out()), Translated(data)));
    ASSERT_EQ(::unlink(Out().c_str()), 0);
  }
}

// stat says one size, the reads give another: the reads decide.
TEST_F(LyingFiles, AWrongReportedSizeNeitherCutsNorPadsTheOutput) {
  const struct {
    const char* name;  // .sN: the size stat reports; .kN: the most one read gives
    std::size_t real_size;
  } cases[] = {
      {"zero.s0", 3'000},
      {"zero_large.s0", 2'100'000},
      {"smaller.s1000", 2'500'000},
      {"one_chunk_less.s1024000", 2'048'001},
      {"larger.s5000000", 1'500'000},
      {"larger_short_reads.s5000000.k100000", 1'500'000},
      {"empty.s4096", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = RandomBytes(c.real_size, 7);
    WriteFileBytes(Backing(c.name), data);
    const ChildResult r = RunChild({kBinary, Served(c.name), Out()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(SameBytes(ReadFileBytes(Out()), Translated(data)));
    ASSERT_EQ(::unlink(Out().c_str()), 0);
  }
}

// The kernel reports 0 bytes for /proc files and 4096 for sysfs attributes,
// whatever they hold.
TEST(KernelFiles, AreCopiedAsTheyRead) {
  TempDir dir;
  for (const char* path : {"/proc/version", "/sys/class/net/lo/address"}) {
    SCOPED_TRACE(path);
    if (!PathExists(path)) continue;  // no loopback device in /sys here
    const std::string content = ReadFileBytes(path);
    ASSERT_FALSE(content.empty());
    // An output of its own each: a copy of a read-only file is read-only.
    const std::string out = dir / std::to_string(std::hash<std::string>{}(path));
    const ChildResult r = RunChild({kBinary, path, out});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(SameBytes(ReadFileBytes(out), Translated(content)));
  }
#ifdef TIDY_EMULATED
  std::printf("skip: the end of /proc/self/maps: the emulator writes the map, padding included\n");
  return;
#endif
  // The program's own map differs from any the test could read: it ends
  // with one line end, not with a run of padding.
  const ChildResult r = RunChild({kBinary, "/proc/self/maps", dir / "maps"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string maps = ReadFileBytes(dir / "maps");
  ASSERT_GE(maps.size(), 2u) << "no map copied";
  EXPECT_EQ(maps.back(), ' ');
  EXPECT_NE(maps[maps.size() - 2], ' ')
      << "ends with: " << maps.substr(maps.size() - std::min<std::size_t>(maps.size(), 80));
}

}  // namespace
}  // namespace tidy::testing
