/*
 * Runs the attribute query and the deletion by pattern on real files in a fresh directory, then
 * checks the error number and what is left on disk. A FaultyWinApi takes effect by being
 * constructed: while it lives it counts system calls and can make a chosen one fail. The tables of
 * cases clear error_ before each call, so the number read afterwards belongs to that call alone.
 * What happens to hidden files depends on the platform, so those checks compare with
 * kHiddenFilesStay.
 */
#include "files/attributes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_services_fixture.h"
#include "support/faulty_win_api.h"
#include "support/real_files.h"

namespace tidy {
namespace {

using testing::FaultyWinApi;
using testing::MakeHiddenFile;
using testing::kHiddenFilesStay;
using testing::MakeReadOnly;
using testing::PathExists;
using testing::WriteFileBytes;

using AttributesTest = FileServicesTest;

#ifdef _WIN32
// Windows marks every file it writes for the archive; "normal" is only ever
// the absence of every other bit.
constexpr win::DWORD kArchive = 0x20;
constexpr win::DWORD kPlainFile = kArchive;
constexpr win::DWORD kReadOnlyFile = win::FILE_ATTRIBUTE_READONLY | kArchive;
#else
// Here too "normal" stands only by itself: a read-only file reports the read-only bit without it.
constexpr win::DWORD kPlainFile = win::FILE_ATTRIBUTE_NORMAL;
constexpr win::DWORD kReadOnlyFile = win::FILE_ATTRIBUTE_READONLY;
#endif

TEST_F(AttributesTest, GetAttributesFindsWhatExists) {
  WriteFileBytes(At("file"), "x");
  WriteFileBytes(At("locked"), "x");
  MakeReadOnly(At("locked"));
  ASSERT_TRUE(std::filesystem::create_directory(At("dir")));
  struct Case {
    std::string path;
    win::DWORD attributes;
    std::uint8_t error;
    int system_calls;
  };
  // A missing file gives 53, but a missing directory on the way to it gives 76. Names with
  // wildcards or a NUL give 64 and must be refused before the system is asked, hence their 0
  // calls. Every failure returns 0 as the attributes.
  const Case cases[] = {
      {At("file"), kPlainFile, 0, 1},
      {At("locked"), kReadOnlyFile, 0, 1},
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
    // A new counter for each case starts at zero, so the expected number of calls is that of one
    // query.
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
  MakeReadOnly(At("locked"));
  const std::string hidden = MakeHiddenFile(dir_.Path(), "hidden", "x");
  ASSERT_TRUE(std::filesystem::create_directory(At("dir")));
  WriteFileBytes(At("dir/inner"), "x");
  struct Case {
    std::string path;
    std::uint8_t error;
    bool stays;
  };
  // Only the read-only file is an error (70); a hidden file or a directory is passed over without
  // one. For the two missing names, "stays" is false because they were not there to begin with.
  const Case cases[] = {
      {At("plain"), 0, false},    {At("locked"), 70, true},
      {hidden, 0, kHiddenFilesStay}, {At("dir"), 0, true},
      {At("missing"), 53, false}, {At("nodir/missing"), 76, false},
  };
  for (const Case& c : cases) {
    ClearErrorNumber(error_);
    DeleteMatching(error_, c.path);
    EXPECT_EQ(PeekErrorNumber(error_), c.error) << c.path;
    EXPECT_EQ(PathExists(c.path), c.stays) << c.path;
  }
  // Without a final slash the name means the directory itself, so its contents must not be touched
  // either.
  EXPECT_TRUE(PathExists(At("dir/inner")));
}

// With the final slash the same call means the files directly inside. The directory, its
// subdirectory and the file below that all stay, so the deletion does not descend.
TEST_F(AttributesTest, ADirectoryWithAFinalSlashLosesItsPlainFiles) {
  ASSERT_TRUE(std::filesystem::create_directory(At("dir")));
  ASSERT_TRUE(std::filesystem::create_directory(At("dir/sub")));
  for (const char* name : {"dir/a", "dir/b.txt", "dir/sub/c"}) WriteFileBytes(At(name), "x");
  const std::string hidden = MakeHiddenFile(At("dir"), "hidden", "x");
  DeleteMatching(error_, At("dir/"));
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_FALSE(PathExists(At("dir/a")));
  EXPECT_FALSE(PathExists(At("dir/b.txt")));
  EXPECT_EQ(PathExists(hidden), kHiddenFilesStay);
  for (const std::string& path : {At("dir"), At("dir/sub"), At("dir/sub/c")}) {
    EXPECT_TRUE(PathExists(path)) << path;
  }
}

TEST_F(AttributesTest, TheSearchStopsAtTheFirstFileThatCannotGo) {
  for (const char* name : {"m1", "m2", "m3"}) WriteFileBytes(At(name), "x");
  std::vector<std::string> order;  // the directory's own order
  // The order of a directory is not specified, so it is read first and the file in the middle is
  // locked. That leaves one file before the obstacle and one after it, whatever the order is.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
    order.push_back(entry.path().filename().string());
  }
  // The indexes below need three entries, so the test ends here if there are more or fewer.
  ASSERT_EQ(order.size(), 3u);
  MakeReadOnly(At(order[1]));
  DeleteMatching(error_, At("m*"));
  EXPECT_EQ(PeekErrorNumber(error_), 70);
  EXPECT_FALSE(PathExists(At(order[0])));
  EXPECT_TRUE(PathExists(At(order[1])));
  // The third file could be deleted, but the search has ended with error 70 at the second.
  EXPECT_TRUE(PathExists(At(order[2])));
}

TEST_F(AttributesTest, EachMatchIsDeletedInTheDirectoryTheSearchLookedIn) {
  ASSERT_TRUE(std::filesystem::create_directory(At("sub")));
  // x1 exists in both directories on purpose: if a match were deleted by its bare name or in the
  // wrong place, the outer x1 would be the one to go.
  for (const char* name : {"x1", "sub/x1", "sub/x2"}) WriteFileBytes(At(name), "x");
  DeleteMatching(error_, At("sub/x*"));
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_FALSE(PathExists(At("sub/x1")));
  EXPECT_FALSE(PathExists(At("sub/x2")));
  EXPECT_TRUE(PathExists(At("x1")));

  // Without a "/" the pattern is in the current directory.
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(At("sub"));
  WriteFileBytes("x3", "x");
  DeleteMatching(error_, "x*");
  // The name is relative, so it must be looked up before the current directory is put back. The
  // expectations wait until after that, because the current directory belongs to the whole process
  // and later tests depend on it.
  const bool gone = !PathExists("x3");
  std::filesystem::current_path(saved);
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
  // After one deletion the failing FindNextFileA gives 72, and a failing DeleteFileA gives 70
  // without a second attempt. Both must still close the search, and closing must not replace the
  // recorded number.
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
    // A pass may have deleted one of the two files, so both are written again. The next case needs
    // a second match for its count of deletions to mean anything.
    WriteFileBytes(At("m1"), "x");
    WriteFileBytes(At("m2"), "x");
  }
}

// An empty pattern is not an error: it matches nothing and leaves the error number at 0.
TEST_F(AttributesTest, AnEmptyPatternMakesNoSystemCall) {
  FaultyWinApi counter;
  DeleteMatching(error_, "");
  EXPECT_EQ(PeekErrorNumber(error_), 0);
  EXPECT_EQ(counter.Calls("FindFirstFileA"), 0);
}

// Cut at the NUL, this pattern would name "file" and delete it. It must be refused with 64
// instead.
TEST_F(AttributesTest, APatternIsNeverShortenedToAnotherName) {
  WriteFileBytes(At("file"), "x");
  DeleteMatching(error_, At("file") + std::string("\0x", 2));
  EXPECT_EQ(PeekErrorNumber(error_), 64);
  EXPECT_TRUE(PathExists(At("file")));
}

#ifdef _WIN32
// Windows' own separators and marks: "\\" ends a directory part as "/" does,
// a drive prefix is a directory part, and a system file stays like a hidden one.
TEST_F(AttributesTest, BackslashesAndDrivesNameTheDirectoryOfEachMatch) {
  ASSERT_TRUE(std::filesystem::create_directory(At("sub")));
  for (const char* name : {"x1", "z1", "sub/x1", "sub/x2", "sub/y1", "sub/z1", "sub/kept"}) {
    WriteFileBytes(At(name), "x");
  }
  testing::MakeSystemFile(At("sub/kept"));
  EXPECT_EQ(GetAttributes(error_, At("sub\\")), win::FILE_ATTRIBUTE_DIRECTORY);

  DeleteMatching(error_, At("sub\\x*"));
  EXPECT_FALSE(PathExists(At("sub/x1")));
  EXPECT_FALSE(PathExists(At("sub/x2")));
  EXPECT_TRUE(PathExists(At("x1")));

  // "C:z*" is the drive's current directory, here "sub".
  ASSERT_EQ(dir_.Path().at(1), ':');
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(At("sub"));
  // The first two characters of the path are the drive and its colon. With no slash after them,
  // the pattern follows the current directory, so the z1 in "sub" goes and the one above it stays.
  DeleteMatching(error_, dir_.Path().substr(0, 2) + "z*");
  std::filesystem::current_path(saved);
  EXPECT_FALSE(PathExists(At("sub/z1")));
  EXPECT_TRUE(PathExists(At("z1")));

  // Of the files in "sub", y1 and the system file are left by now, so this call shows both
  // outcomes at once.
  DeleteMatching(error_, At("sub\\"));
  EXPECT_FALSE(PathExists(At("sub/y1")));
  EXPECT_TRUE(PathExists(At("sub/kept")));
  EXPECT_EQ(PeekErrorNumber(error_), 0);
}
#endif

}  // namespace
}  // namespace tidy
