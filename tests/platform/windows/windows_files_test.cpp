// The Windows side of the platform interface on real files: what the program
// relies on from the system's attributes, deletion and directory search.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/windows/windows_support.h"

namespace {

using tidy::testing::WinTempDir;
using tidy::testing::WriteFileBytes;
using tidy::win::FindData;
using tidy::win::TheWindowsWinApi;
using tidy::win::WindowsWinApi;

// The bits the output policy and the deletion look at.
constexpr unsigned kWatched = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                              FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;

std::set<std::string> Search(WindowsWinApi& api, const std::string& pattern) {
  std::set<std::string> names;
  FindData data;
  const auto search = api.FindFirstFileA(pattern.c_str(), &data);
  if (search == reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE)) return names;
  do names.insert(data.cFileName);
  while (api.FindNextFileA(search, &data));
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_NO_MORE_FILES)) << pattern;
  api.FindClose(search);
  return names;
}

TEST(WindowsFiles, AttributesOfFilesAndDirectories) {
  WinTempDir dir;
  WindowsWinApi& api = TheWindowsWinApi();
  struct Case {
    const char* name;
    unsigned set;       // given with SetFileAttributesA; 0: left as created
    unsigned expected;  // of the watched bits
  } const cases[] = {
      {"plain", 0, 0},
      {"readonly", FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_READONLY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_SYSTEM},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    WriteFileBytes(path, "x");
    if (c.set != 0) {
      ASSERT_TRUE(::SetFileAttributesA(path.c_str(), c.set)) << c.name;
    }
    api.SetLastError(0);
    const unsigned attributes = api.GetFileAttributesA(path.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << c.name;
    EXPECT_EQ(attributes & kWatched, c.expected) << c.name;
    EXPECT_EQ(api.GetLastError(), 0u) << c.name;
  }
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  for (const std::string& name : {dir / "sub", dir / "sub\\", dir / "sub/"}) {
    EXPECT_EQ(api.GetFileAttributesA(name.c_str()) & kWatched,
              static_cast<unsigned>(FILE_ATTRIBUTE_DIRECTORY))
        << name;
  }
  EXPECT_EQ(api.GetFileAttributesA((dir / "missing").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(api.GetFileAttributesA((dir / "nodir\\file").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsFiles, DeletionRefusedForReadOnlyAndForAFileHeldOpen) {
  WinTempDir dir;
  WindowsWinApi& api = TheWindowsWinApi();
  const std::string read_only = dir / "readonly";
  WriteFileBytes(read_only, "x");
  ASSERT_TRUE(::SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(api.DeleteFileA(read_only.c_str()));
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_ACCESS_DENIED));
  EXPECT_NE(::GetFileAttributesA(read_only.c_str()), INVALID_FILE_ATTRIBUTES);

  // Held the way the program holds its output: shared with nobody.
  const std::string held = dir / "held";
  WriteFileBytes(held, "x");
  const auto handle = api.CreateFileA(held.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, 0);
  ASSERT_NE(handle, reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(api.DeleteFileA(held.c_str()));
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_SHARING_VIOLATION));
  api.CloseHandle(handle);
  EXPECT_TRUE(api.DeleteFileA(held.c_str()));
  EXPECT_EQ(::GetFileAttributesA(held.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsFiles, DirectorySearchUsesTheSystemsWildcards) {
  WinTempDir dir;
  WindowsWinApi& api = TheWindowsWinApi();
  // No name starts with "." here: Wine hides such files from the search
  // (it gives them the hidden attribute and leaves them out of "*").
  for (const char* name : {"a", "b", "cc", "d.txt", "e.dat"}) WriteFileBytes(dir / name, "x");
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  WriteFileBytes(dir / "sub\\inner.txt", "x");

  const std::set<std::string> all = {".", "..", "a", "b", "cc", "d.txt", "e.dat", "sub"};
  EXPECT_EQ(Search(api, dir / "*"), all);
  EXPECT_EQ(Search(api, dir / "*.*"), all);
  EXPECT_EQ(Search(api, dir / "*.txt"), std::set<std::string>{"d.txt"});
  // "?" is one character: the one-letter names, "." among them.
  EXPECT_EQ(Search(api, dir / "?"), (std::set<std::string>{".", "a", "b"}));
  // What the deletion searches for a path ending in "\": the folder's
  // entries, not the folder.
  EXPECT_EQ(Search(api, dir / "sub\\*.*"), (std::set<std::string>{".", "..", "inner.txt"}));
  // A drive-relative pattern searches that drive's current directory.
  const std::string drive = dir.Path().substr(0, 2);
  ASSERT_EQ(drive[1], ':');
  EXPECT_EQ(Search(api, drive + "*.dat"), std::set<std::string>{"e.dat"});
  // Nothing matches: the search fails with "file not found"; a missing
  // folder with "path not found".
  FindData data;
  EXPECT_EQ(api.FindFirstFileA((dir / "zz*").c_str(), &data),
            reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(api.FindFirstFileA((dir / "nodir\\*").c_str(), &data),
            reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
