// Helpers for the tests of the Windows build under Wine: a fresh directory per
// test that is also the current directory, and where the program is.
#pragma once

#include <string>

#include "support/temp_dir.h"

// The system's headers, included after our interface as the Windows side does.
#include "platform/windows/system_headers.h"

namespace tidy::testing {

// A TempDir made the current directory while the test runs, whose names are
// joined with the system's own separator.
class WinTempDir : public TempDir {
 public:
  WinTempDir();
  ~WinTempDir();

  std::string operator/(const std::string& name) const { return Path() + "\\" + name; }

 private:
  std::string previous_current_;
};

// The folder the test program was started from (where tidybytes.exe is).
std::string ProgramFolder();

// Files named by their UTF-16 name, for names no code page holds.
std::wstring Wide(const std::string& ascii);
void WriteWide(const std::wstring& path, const std::string& bytes);
std::string ReadWide(const std::wstring& path);  // empty when it cannot be read
bool ExistsWide(const std::wstring& path);

}  // namespace tidy::testing
