// A test double for the process side: a given command line, standard output
// captured in memory, and the end of the process turned into an exception the
// test catches, so a whole run can be driven inside a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "support/forwarding_win_api.h"

namespace tidy::testing {

// Thrown by TestProcess::ExitProcess in place of ending the process.
struct ProcessExit {
  std::uint32_t code;
};

class TestProcess : public ForwardingWinApi {
 public:
  // Handles the double hands out for the standard streams.
  static constexpr HANDLE kStdIn = 0x7100;
  static constexpr HANDLE kStdOut = 0x7101;
  static constexpr HANDLE kStdErr = 0x7102;

  explicit TestProcess(WinApi* inner);
  ~TestProcess() override;

  std::string command_line = "tidybytes";
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_closed = false;     // writes to standard output fail (6)
  std::size_t stdout_limit = SIZE_MAX;  // accepts at most this many bytes per write
  int stdout_writes = 0;

  const char* GetCommandLineA() override { return command_line.c_str(); }
  HANDLE GetStdHandle(DWORD which) override;
  void GetStartupInfoA(StartupInfo* info) override;
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                 void* overlapped) override;
  [[noreturn]] void ExitProcess(UINT exit_code) override;
  // No terminal: "CONIN$" and "CONOUT$" cannot be opened; other names go through.
  HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes* security,
                     DWORD disposition, DWORD flags, HANDLE template_file) override;

 private:
  WinApi* previous_;
};

// Runs `body` (which must end the process) under `process` and returns the
// exit code; fails the test when `body` returns instead.
std::uint32_t RunToExit(const std::function<void()>& body);

}  // namespace tidy::testing
