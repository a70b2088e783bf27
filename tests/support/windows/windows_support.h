// Helpers for the tests of the Windows build under Wine: a fresh directory per
// test and small file helpers, written with the system's own calls.
#pragma once

#include <string>

// The system's headers, included after our interface as the Windows side does.
#include "platform/windows/system_headers.h"

namespace tidy::testing {

// A directory of its own in the system's temporary folder, made the current
// directory while the test runs, and removed with its files afterwards.
class WinTempDir {
 public:
  WinTempDir();
  ~WinTempDir();
  WinTempDir(const WinTempDir&) = delete;
  WinTempDir& operator=(const WinTempDir&) = delete;

  // The full path, without a trailing backslash.
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
  std::string previous_current_;
};

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
// The folder the test program was started from (where tidybytes.exe is).
std::string ProgramFolder();

}  // namespace tidy::testing
