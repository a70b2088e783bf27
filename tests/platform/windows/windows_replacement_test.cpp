// The Windows replacement of an output on real files: the copy takes the
// name whole or not at all, only while the name holds what was examined, and
// no temporary file is left whatever step fails.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/windows/windows_replacement.h"
#include "support/windows/windows_support.h"

namespace {

using tidy::testing::ReadFileBytes;
using tidy::testing::WinTempDir;
using tidy::testing::WriteFileBytes;
using tidy::win::ExaminedOutput;
using tidy::win::ReplacementCalls;
using tidy::win::ReplacementStep;
using tidy::win::SystemReplacementCalls;
using tidy::win::TheReplacementCalls;
using tidy::win::TheWindowsWinApi;
using tidy::win::WindowsWinApi;
using OurHandle = tidy::win::HANDLE;

const OurHandle kInvalid = reinterpret_cast<OurHandle>(INVALID_HANDLE_VALUE);

// The names in `dir` (not "." and "..").
std::set<std::string> Names(const WinTempDir& dir) {
  std::set<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = ::FindFirstFileA((dir / "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = found.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return names;
}

// Puts the system's calls back after a test changed some.
class ReplacementTest : public ::testing::Test {
 protected:
  ~ReplacementTest() override { TheReplacementCalls() = SystemReplacementCalls(); }

  // Examines, prepares and writes `bytes`: the handle of the copy.
  OurHandle Prepared(const std::string& name, const std::string& bytes,
                     ExaminedOutput* examined) {
    api_.SetLastError(0);
    EXPECT_TRUE(api_.ExamineOutput(name.c_str(), examined));
    const OurHandle copy = api_.PrepareReplacement(name.c_str(), examined, 0);
    if (copy == kInvalid) return copy;
    tidy::win::DWORD put = 0;
    EXPECT_TRUE(api_.WriteFile(copy, bytes.data(), static_cast<tidy::win::DWORD>(bytes.size()),
                               &put, nullptr));
    return copy;
  }

  WinTempDir dir_;
  WindowsWinApi& api_ = TheWindowsWinApi();
};

TEST_F(ReplacementTest, AWholeCopyTakesTheNameAndLeavesNothingElse) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed);
    const std::string out = dir_ / "out";
    if (existed) WriteFileBytes(out, "old");
    ExaminedOutput examined;
    const OurHandle copy = Prepared(out, "new bytes", &examined);
    ASSERT_NE(copy, kInvalid) << api_.GetLastError();
    EXPECT_EQ(examined.exists != 0, existed);
    // Until the commit the name holds what it held.
    EXPECT_EQ(Names(dir_).size(), existed ? 2u : 1u);
    if (existed) {
      EXPECT_EQ(ReadFileBytes(out), "old");
    }
    ReplacementStep failed = ReplacementStep::kClose;
    ASSERT_TRUE(api_.CommitReplacement(copy, &failed)) << api_.GetLastError();
    EXPECT_EQ(failed, ReplacementStep::kNone);
    EXPECT_EQ(api_.GetLastError(), 0u);
    EXPECT_EQ(ReadFileBytes(out), "new bytes");
    EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
    ASSERT_TRUE(::DeleteFileA(out.c_str()));
  }
}

TEST_F(ReplacementTest, AbandoningRemovesTheCopyAndNothingElse) {
  const std::string out = dir_ / "out";
  WriteFileBytes(out, "old");
  ExaminedOutput examined;
  const OurHandle copy = Prepared(out, "new", &examined);
  ASSERT_NE(copy, kInvalid);
  EXPECT_TRUE(api_.AbandonReplacement(copy));
  EXPECT_EQ(ReadFileBytes(out), "old");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
#ifdef NDEBUG
  // A handle that is no replacement (any more); a debug build stops there.
  EXPECT_FALSE(api_.AbandonReplacement(copy));
  EXPECT_EQ(api_.GetLastError(), static_cast<unsigned>(ERROR_INVALID_HANDLE));
#endif
}

// Each of the system's steps failing: the old output stays byte for byte
// (or no file, for a new output), no temporary file is left, and the step
// that failed is said.
DWORD g_code = 0;
::HANDLE WINAPI FailingCreate(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                              DWORD disposition, DWORD flags, ::HANDLE model) {
  // Only the creation of the copy fails; looks at the output go through.
  if (disposition != CREATE_NEW) {
    return SystemReplacementCalls().CreateFileW(name, access, share, sa, disposition, flags,
                                                model);
  }
  ::SetLastError(g_code);
  return INVALID_HANDLE_VALUE;
}
BOOL WINAPI FailingFlush(::HANDLE) {
  ::SetLastError(g_code);
  return FALSE;
}
bool g_fail_close = false;
BOOL WINAPI FailingClose(::HANDLE handle) {
  ::CloseHandle(handle);  // closed all the same, as a failed close is
  if (!g_fail_close) return TRUE;
  ::SetLastError(g_code);
  return FALSE;
}
BOOL WINAPI FailingReplace(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPVOID, LPVOID) {
  ::SetLastError(g_code);
  return FALSE;
}
BOOL WINAPI FailingMove(LPCWSTR, LPCWSTR, DWORD) {
  ::SetLastError(g_code);
  return FALSE;
}

TEST_F(ReplacementTest, AFailureAtAnyStepLeavesTheOldOutputAndNoCopy) {
  struct Case {
    const char* step;
    bool existed;
    DWORD code;
    void (*install)(ReplacementCalls&);
    ReplacementStep failed;  // kNone: the preparation fails
  } const cases[] = {
      {"copy not created", true, ERROR_DISK_FULL, [](ReplacementCalls& c) { c.CreateFileW = FailingCreate; },
       ReplacementStep::kNone},
      {"copy not created", false, ERROR_ACCESS_DENIED,
       [](ReplacementCalls& c) { c.CreateFileW = FailingCreate; }, ReplacementStep::kNone},
      {"flush", true, ERROR_DISK_FULL, [](ReplacementCalls& c) { c.FlushFileBuffers = FailingFlush; },
       ReplacementStep::kClose},
      {"flush", false, ERROR_HANDLE_DISK_FULL,
       [](ReplacementCalls& c) { c.FlushFileBuffers = FailingFlush; }, ReplacementStep::kClose},
      {"close", true, ERROR_NETNAME_DELETED,
       [](ReplacementCalls& c) {
         g_fail_close = true;
         c.CloseHandle = FailingClose;
       },
       ReplacementStep::kClose},
      {"replace", true, ERROR_UNABLE_TO_REMOVE_REPLACED,
       [](ReplacementCalls& c) { c.ReplaceFileW = FailingReplace; }, ReplacementStep::kName},
      {"move", false, ERROR_ACCESS_DENIED, [](ReplacementCalls& c) { c.MoveFileExW = FailingMove; },
       ReplacementStep::kName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.existed ? ", existing output" : ", new output"));
    const std::string out = dir_ / "out";
    ::DeleteFileA(out.c_str());
    if (c.existed) WriteFileBytes(out, "old");
    g_code = c.code;
    g_fail_close = false;
    TheReplacementCalls() = SystemReplacementCalls();
    c.install(TheReplacementCalls());
    ExaminedOutput examined;
    const OurHandle copy = Prepared(out, "new", &examined);
    if (c.failed == ReplacementStep::kNone) {
      EXPECT_EQ(copy, kInvalid);
      EXPECT_EQ(api_.GetLastError(), c.code);
    } else {
      ASSERT_NE(copy, kInvalid);
      // The close fails only now, at the commit, not at the looks before it.
      ReplacementStep failed = ReplacementStep::kNone;
      EXPECT_FALSE(api_.CommitReplacement(copy, &failed));
      EXPECT_EQ(failed, c.failed);
      EXPECT_EQ(api_.GetLastError(), c.code);
    }
    TheReplacementCalls() = SystemReplacementCalls();
    if (c.existed) {
      EXPECT_EQ(ReadFileBytes(out), "old");
      EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
    } else {
      EXPECT_EQ(Names(dir_), std::set<std::string>{});
    }
  }
}

// Only the file examined is replaced: another one put at the name before the
// preparation or before the commit is left exactly as it is, and so is a file
// that appears at the name of a new output.
TEST_F(ReplacementTest, WhatStandsAtTheNameInsteadOfTheExaminedFileIsLeftAlone) {
  const std::string out = dir_ / "out";
  const std::string aside = dir_ / "aside";
  for (const bool before_commit : {false, true}) {
    for (const bool existed : {true, false}) {
      SCOPED_TRACE(std::string(before_commit ? "before the commit" : "before the preparation") +
                   (existed ? ", existing output" : ", new output"));
      ::DeleteFileA(out.c_str());
      if (existed) WriteFileBytes(out, "old");
      ExaminedOutput examined;
      ASSERT_TRUE(api_.ExamineOutput(out.c_str(), &examined));
      // The old one moved aside (it cannot be deleted while the run holds
      // it) and a new one made at the name.
      const auto put_another = [&] {
        if (existed) {
          ASSERT_TRUE(::MoveFileA(out.c_str(), aside.c_str()));
        }
        WriteFileBytes(out, "theirs");
      };
      if (!before_commit) put_another();
      const OurHandle copy = api_.PrepareReplacement(out.c_str(), &examined, 0);
      if (!before_commit) {
        EXPECT_EQ(copy, kInvalid);
        EXPECT_EQ(api_.GetLastError(), static_cast<unsigned>(ERROR_FILE_EXISTS));
      } else {
        ASSERT_NE(copy, kInvalid);
        put_another();
        ReplacementStep failed = ReplacementStep::kNone;
        EXPECT_FALSE(api_.CommitReplacement(copy, &failed));
        EXPECT_EQ(failed, ReplacementStep::kName);
        EXPECT_EQ(api_.GetLastError(), static_cast<unsigned>(ERROR_FILE_EXISTS));
      }
      EXPECT_EQ(ReadFileBytes(out), "theirs");
      if (existed) {
        EXPECT_EQ(ReadFileBytes(aside), "old");
        ASSERT_TRUE(::DeleteFileA(aside.c_str()));
      }
      EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
    }
  }
}

TEST_F(ReplacementTest, ProtectedOrHeldOutputsAreRefusedBeforeAnyCopy) {
  const std::string out = dir_ / "out";
  struct Case {
    DWORD attributes;
    DWORD share;  // of a handle another program holds; 0xFF: none held
    DWORD expected;
  } const cases[] = {
      {FILE_ATTRIBUTE_READONLY, 0xFF, ERROR_ACCESS_DENIED},
      {FILE_ATTRIBUTE_HIDDEN, 0xFF, ERROR_ACCESS_DENIED},
      {FILE_ATTRIBUTE_SYSTEM, 0xFF, ERROR_ACCESS_DENIED},
      {0, FILE_SHARE_READ | FILE_SHARE_WRITE, ERROR_SHARING_VIOLATION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    ::SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteFileBytes(out, "old");
    if (c.attributes != 0) {
      ASSERT_TRUE(::SetFileAttributesA(out.c_str(), c.attributes));
    }
    const HANDLE held = c.share == 0xFF ? INVALID_HANDLE_VALUE
                                        : ::CreateFileA(out.c_str(), GENERIC_READ, c.share,
                                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ExaminedOutput examined;
    ASSERT_TRUE(api_.ExamineOutput(out.c_str(), &examined));
    EXPECT_EQ(api_.PrepareReplacement(out.c_str(), &examined, 0), kInvalid);
    EXPECT_EQ(api_.GetLastError(), c.expected);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
  }
  ::SetFileAttributesA(out.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFileBytes(out), "old");
}

// A program that holds the output and lets it be deleted (cmd's ">>" does,
// under Wine) keeps what it holds; the name holds the whole copy.
TEST_F(ReplacementTest, AnOutputHeldWithDeleteSharingIsReplacedWhole) {
  const std::string out = dir_ / "out";
  WriteFileBytes(out, "old");
  const HANDLE held =
      ::CreateFileA(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  ExaminedOutput examined;
  const OurHandle copy = Prepared(out, "new", &examined);
  ASSERT_NE(copy, kInvalid) << api_.GetLastError();
  ReplacementStep failed = ReplacementStep::kClose;
  EXPECT_TRUE(api_.CommitReplacement(copy, &failed)) << api_.GetLastError();
  EXPECT_EQ(ReadFileBytes(out), "new");
  char bytes[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(::ReadFile(held, bytes, sizeof bytes, &got, nullptr));
  EXPECT_EQ(std::string(bytes, got), "old");
  ::CloseHandle(held);
  EXPECT_EQ(ReadFileBytes(out), "new");
  EXPECT_EQ(Names(dir_), std::set<std::string>{"out"});
}

TEST_F(ReplacementTest, AStepOutOfItsOrderStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the order is checked in debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string out = dir_ / "out";
  EXPECT_DEATH(
      {
        ExaminedOutput examined;
        const OurHandle copy = Prepared(out, "new", &examined);
        ReplacementStep failed = ReplacementStep::kNone;
        api_.CommitReplacement(copy, &failed);
        api_.CommitReplacement(copy, &failed);  // a second commit of a copy already named
      },
      "replacement steps out of order: a commit of what was not prepared");
#endif
}

}  // namespace
