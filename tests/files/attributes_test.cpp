#include "files/attributes.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "file_services_fixture.h"
#include "support/faulty_win_api.h"

namespace tidy {
namespace {

using testing::FaultyWinApi;
using testing::PathExists;
using testing::WriteFileBytes;

using AttributesTest = FileServicesTest;

TEST_F(AttributesTest, GetAttributesFindsWhatExists) {
  WriteFileBytes(At("file"), "x");
  WriteFileBytes(At("locked"), "x");
  ASSERT_EQ(::chmod(At("locked").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  struct Case {
    std::string path;
    win::DWORD attributes;
    std::uint8_t error;
    int system_calls;
  };
  const Case cases[] = {
      {At("file"), win::FILE_ATTRIBUTE_NORMAL, 0, 1},
      {At("locked"), win::FILE_ATTRIBUTE_READONLY, 0, 1},
      {At("dir"), win::FILE_ATTRIBUTE_DIRECTORY, 0, 1},
      {At("dir/"), win::FILE_ATTRIBUTE_DIRECTORY, 0, 1},
      {At("missing"), 0, 53, 1},
      {At("nodir/file"), 0, 76, 1},
      {At("fi?e"), 0, 64, 0},
      {At("*"), 0, 64, 0},
      // A NUL would end the name early, at a file that does exist.
      {At("file") + std::string("\0x", 2), 0, 64, 0},
  };
  for (const Case& c : cases) {
    FaultyWinApi counter;
    ClearErrorNumber(error_);
    EXPECT_EQ(GetAttributes(error_, c.path), c.attributes) << c.path;
    EXPECT_EQ(PeekErrorNumber(error_), c.error) << c.path;
    EXPECT_EQ(counter.Calls("GetFileAttributesA"), c.system_calls) << c.path;
  }
}

TEST_F(AttributesTest, DeleteMatchingLeavesWhatIsProtected) {
  WriteFileBytes(At("plain"), "x");
  WriteFileBytes(At("locked"), "x");
  ASSERT_EQ(::chmod(At("locked").c_str(), 0444), 0);
  WriteFileBytes(At(".hidden"), "x");
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  WriteFileBytes(At("dir/inner"), "x");
  WriteFileBytes(At("a:b\\c"), "x");  // ":" and "\" are bytes like any other
  struct Case {
    std::string name;
    std::uint8_t error;
    bool stays;
  };
  const Case cases[] = {
      {"plain", 0, false},  {"a:b\\c", 0, false}, {"locked", 70, true},
      {".hidden", 0, true}, {"fifo", 0, true},    {"dir", 0, true},
      {"missing", 53, false}, {"nodir/missing", 76, false},
  };
  for (const Case& c : cases) {
    ClearErrorNumber(error_);
    DeleteMatching(error_, At(c.name));
    EXPECT_EQ(PeekErrorNumber(error_), c.error) << c.name;
    EXPECT_EQ(PathExists(At(c.name)), c.stays) << c.name;
  }
  EXPECT_TRUE(PathExists(At("dir/inner")));
}

TEST_F(AttributesTest, ADirectoryWithAFinalSlashLosesItsPlainFiles) {
  ASSERT_EQ(::mkdir(At("dir").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(At("dir/sub").c_str(), 0777), 0);
  for (const char* name : {"dir/a", "dir/b.txt", "dir/.hidden", "dir/sub/c"}) {
    WriteFileBytes(At(name), "x");
  }
  DeleteMatching(error_, At("dir/"));
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_FALSE(PathExists(At("dir/a")));
  EXPECT_FALSE(PathExists(At("dir/b.txt")));
  for (const char* name : {"dir", "dir/.hidden", "dir/sub", "dir/sub/c"}) {
    EXPECT_TRUE(PathExists(At(name))) << name;
  }
}

TEST_F(AttributesTest, TheSearchStopsAtTheFirstFileThatCannotGo) {
  for (const char* name : {"m1", "m2", "m3"}) WriteFileBytes(At(name), "x");
  std::vector<std::string> order;  // the directory's own order
  DIR* listing = ::opendir(dir_.Path().c_str());
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == 'm') order.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  ASSERT_EQ(order.size(), 3u);
  ASSERT_EQ(::chmod(At(order[1]).c_str(), 0444), 0);
  DeleteMatching(error_, At("m*"));
  EXPECT_EQ(PeekErrorNumber(error_), 70);
  EXPECT_FALSE(PathExists(At(order[0])));
  EXPECT_TRUE(PathExists(At(order[1])));
  EXPECT_TRUE(PathExists(At(order[2])));
}

TEST_F(AttributesTest, EachMatchIsDeletedInTheDirectoryTheSearchLookedIn) {
  ASSERT_EQ(::mkdir(At("sub").c_str(), 0777), 0);
  for (const char* name : {"x1", "sub/x1", "sub/x2"}) WriteFileBytes(At(name), "x");
  DeleteMatching(error_, At("sub/x*"));
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_FALSE(PathExists(At("sub/x1")));
  EXPECT_FALSE(PathExists(At("sub/x2")));
  EXPECT_TRUE(PathExists(At("x1")));

  // Without a "/" the pattern is in the current directory.
  char saved[4096];
  ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(::chdir(At("sub").c_str()), 0);
  WriteFileBytes("x3", "x");
  DeleteMatching(error_, "x*");
  const bool gone = !PathExists("x3");
  ASSERT_EQ(::chdir(saved), 0);
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_TRUE(gone);
  EXPECT_TRUE(PathExists(At("x1")));
}

TEST_F(AttributesTest, SearchFailuresAreRecordedAfterTheSearchIsClosed) {
  WriteFileBytes(At("m1"), "x");
  WriteFileBytes(At("m2"), "x");
  struct Case {
    const char* call;
    win::DWORD code;
    std::uint8_t error;
    int deletions;  // DeleteFileA calls made
    int closes;     // FindClose calls made
  };
  const Case cases[] = {
      {"FindNextFileA", 23, 72, 1, 1},
      {"DeleteFileA", win::ERROR_SHARING_VIOLATION, 70, 1, 1},
      {"FindFirstFileA", win::ERROR_NOT_READY, 71, 0, 0},  // no search to close
  };
  for (const Case& c : cases) {
    FaultyWinApi faults;
    faults.Fail(c.call, 1, c.code);
    ClearErrorNumber(error_);
    DeleteMatching(error_, At("m*"));
    EXPECT_EQ(PeekErrorNumber(error_), c.error) << c.call;
    EXPECT_EQ(faults.Calls("DeleteFileA"), c.deletions) << c.call;
    EXPECT_EQ(faults.Calls("FindClose"), c.closes) << c.call;
    WriteFileBytes(At("m1"), "x");
    WriteFileBytes(At("m2"), "x");
  }
}

TEST_F(AttributesTest, AnEmptyPatternMakesNoSystemCall) {
  FaultyWinApi counter;
  DeleteMatching(error_, "");
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_EQ(counter.Calls("FindFirstFileA"), 0);
}

TEST_F(AttributesTest, APatternIsNeverShortenedToAnotherName) {
  WriteFileBytes(At("file"), "x");
  DeleteMatching(error_, At("file") + std::string("\0x", 2));
  EXPECT_EQ(PeekErrorNumber(error_), 64);
  EXPECT_TRUE(PathExists(At("file")));
}

}  // namespace
}  // namespace tidy
