// Names as the Windows side holds them (WTF-8 of the system's UTF-16) and as
// messages show them, and the file calls taking the UTF-16 name on real files.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/windows/wide_names.h"
#include "support/windows/windows_support.h"

namespace {

using tidy::testing::ExistsWide;
using tidy::testing::ReadWide;
using tidy::testing::Wide;
using tidy::testing::WinTempDir;
using tidy::testing::WriteFileBytes;
using tidy::testing::WriteWide;
using tidy::win::FindData;
using tidy::win::ShownInCodePage;
using tidy::win::TheWindowsWinApi;
using tidy::win::WideFromWtf8;
using tidy::win::WindowsWinApi;
using tidy::win::Wtf8FromWide;

const std::string kMacronA = "\xC4\x80";  // U+0100, in no Western code page
const std::string kOmega = "\xCE\xA9";    // U+03A9: in code page 437, not in 1252

TEST(WideNames, EveryUtf16NameComesBackAsItWas) {
  struct Case {
    std::wstring wide;
    std::string bytes;
  } const cases[] = {
      {L"A.txt", "A.txt"},
      {L"\u0100.txt", kMacronA + ".txt"},
      {L"\u00E9\u03A9", "\xC3\xA9" + kOmega},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},      // a pair: one character of 4 bytes
      {L"\xD800.txt", "\xED\xA0\x80.txt"},        // a lone high surrogate
      {L"a\xDC00", "a\xED\xB0\x80"},              // a lone low surrogate
      {L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"},  // reversed: two lone ones
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Wtf8FromWide(c.wide), c.bytes);
    std::wstring back;
    ASSERT_TRUE(WideFromWtf8(c.bytes, &back)) << c.bytes;
    EXPECT_TRUE(back == c.wide) << c.bytes;
  }
}

TEST(WideNames, BytesNoSystemNameGivesAreRefused) {
  for (const std::string bytes :
       {"\x80", "a\xFF", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xE2\x82"}) {
    std::wstring wide = L"unchanged";
    EXPECT_FALSE(WideFromWtf8(bytes, &wide)) << bytes;
    EXPECT_TRUE(wide == L"unchanged");
  }
}

TEST(WideNames, MessagesShowWhatTheCodePageHoldsAndAQuestionMarkForTheRest) {
  struct Case {
    unsigned code_page;
    std::string bytes;
    std::string shown;
  } const cases[] = {
      {1252, kMacronA + ".txt", "?.txt"},  // never the look-alike "A.txt"
      {1252, kOmega + ".log", "?.log"},    // never "O.log"
      {1252, "caf\xC3\xA9", "caf\xE9"},
      {437, kOmega + ".log", "\xEA.log"},
      {1252, "\xEF\xBC\x82\xEF\xBC\xBC", "??"},  // fullwidth quote and backslash
      {1252, "\xF0\x9F\x98\x80", "?"},
      {1252, "\xED\xA0\x80x", "?x"},   // a lone surrogate
      {65001, kMacronA + kOmega, kMacronA + kOmega},
      {65001, "\xED\xA0\x80", "?"},
      {1252, "a\xFF" "b", "a?b"},      // not WTF-8 at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownInCodePage(c.bytes, c.code_page), c.shown) << c.code_page << " " << c.bytes;
  }
}

// The file calls take the UTF-16 name: a name outside the ANSI code page
// reaches its own file, never a look-alike beside it.
TEST(WideNames, FileCallsReachTheFileOfTheNameAsGiven) {
  WinTempDir dir;
  WindowsWinApi& api = TheWindowsWinApi();
  const std::wstring wide_dir = Wide(dir.Path()) + L"\\";
  WriteFileBytes(dir / "A.txt", "plain A");
  WriteFileBytes(dir / "O.log", "plain O");

  const std::string macron = dir / (kMacronA + ".txt");
  const auto created = api.CreateFileA(macron.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                       FILE_ATTRIBUTE_NORMAL, 0);
  ASSERT_NE(created, reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  tidy::win::DWORD put = 0;
  ASSERT_TRUE(api.WriteFile(created, "macron", 6, &put, nullptr));
  api.CloseHandle(created);
  EXPECT_EQ(ReadWide(wide_dir + L"\u0100.txt"), "macron");
  EXPECT_EQ(ReadWide(wide_dir + L"A.txt"), "plain A");

  api.SetLastError(0);
  EXPECT_EQ(api.GetFileAttributesA((dir / (kOmega + ".log")).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_FILE_NOT_FOUND));

  std::set<std::string> names;
  FindData data;
  const auto search = api.FindFirstFileA((dir / "*.txt").c_str(), &data);
  ASSERT_NE(search, reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  do names.insert(data.cFileName);
  while (api.FindNextFileA(search, &data));
  api.FindClose(search);
  EXPECT_EQ(names, (std::set<std::string>{"A.txt", kMacronA + ".txt"}));

  EXPECT_TRUE(api.DeleteFileA(macron.c_str()));
  EXPECT_FALSE(ExistsWide(wide_dir + L"\u0100.txt"));
  EXPECT_EQ(ReadWide(wide_dir + L"A.txt"), "plain A");

  // Bytes that no name gives are refused, not guessed at.
  api.SetLastError(0);
  EXPECT_EQ(api.GetFileAttributesA((dir / "\xFF.txt").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(api.GetLastError(), static_cast<unsigned>(ERROR_INVALID_NAME));
}

// A name with a lone surrogate, which only the UTF-16 calls can give, is
// found by the search and reached again by what the search gave.
TEST(WideNames, ANameWithALoneSurrogateRoundTrips) {
  WinTempDir dir;
  WindowsWinApi& api = TheWindowsWinApi();
  const std::wstring odd = Wide(dir.Path()) + L"\\x\xD800y";
  WriteWide(odd, "odd");
  if (!ExistsWide(odd)) GTEST_SKIP() << "this file system takes no lone surrogate in a name";
  FindData data;
  const auto search = api.FindFirstFileA((dir / "x*").c_str(), &data);
  ASSERT_NE(search, reinterpret_cast<tidy::win::HANDLE>(INVALID_HANDLE_VALUE));
  api.FindClose(search);
  EXPECT_EQ(std::string(data.cFileName), "x\xED\xA0\x80y");
  EXPECT_NE(api.GetFileAttributesA((dir / data.cFileName).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(api.DeleteFileA((dir / data.cFileName).c_str()));
  EXPECT_FALSE(ExistsWide(odd));
}

}  // namespace
