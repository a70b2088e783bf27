/*
 * Stands in for the process around a run. Constructing a TestProcess puts it in force through
 * SetSys, and its destructor puts the earlier layer back. GetStdHandle and GetStartupInfoA hand
 * out the same three fixed handles, which WriteFile recognises to keep output in memory; other
 * handles go to the layer below. ExitProcess throws, and RunToExit turns that into a returned
 * code.
 */
#include "support/test_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

namespace tidy::testing {

TestProcess::TestProcess(WinApi* inner) : ForwardingWinApi(inner), previous_(SetSys(this)) {}

TestProcess::~TestProcess() { SetSys(previous_); }

HANDLE TestProcess::GetStdHandle(DWORD which) {
  if (which == STD_INPUT_HANDLE) return kStdIn;
  if (which == STD_OUTPUT_HANDLE) return kStdOut;
  if (which == STD_ERROR_HANDLE) return kStdErr;
  return INVALID_HANDLE_VALUE;
}

void TestProcess::GetStartupInfoA(StartupInfo* info) {
  info->dwFlags = STARTF_USESTDHANDLES;
  info->hStdInput = kStdIn;
  info->hStdOutput = kStdOut;
  info->hStdError = kStdErr;
}

BOOL TestProcess::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                            void* overlapped) {
  if (file != kStdOut && file != kStdErr && file != kStdIn) {
    return ForwardingWinApi::WriteFile(file, buffer, count, written, overlapped);
  }
  *written = 0;
  if (file == kStdErr) {
    stderr_bytes.append(static_cast<const char*>(buffer), count);
    *written = count;
    return kTrue;
  }
  // Standard input gets here too, so writing to it fails just as closed output does.
  if (file != kStdOut || stdout_closed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFalse;
  }
  ++stdout_writes;
  // With a limit of 4, a write of 10 bytes succeeds but reports 4, leaving the caller to send the
  // rest.
  const auto taken = static_cast<DWORD>(std::min<std::size_t>(count, stdout_limit));
  stdout_bytes.append(static_cast<const char*>(buffer), taken);
  *written = taken;
  return kTrue;
}

HANDLE TestProcess::CreateFileA(const char* name, DWORD access, DWORD share,
                                SecurityAttributes* security, DWORD disposition, DWORD flags,
                                HANDLE template_file) {
  if (std::string_view(name) == "CONIN$" || std::string_view(name) == "CONOUT$") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return ForwardingWinApi::CreateFileA(name, access, share, security, disposition, flags,
                                       template_file);
}

// Unlike a real exit, the throw unwinds the stack, so destructors on the way run.
void TestProcess::ExitProcess(UINT exit_code) { throw ProcessExit{exit_code}; }

std::uint32_t RunToExit(const std::function<void()>& body) {
  try {
    body();
  } catch (const ProcessExit& exit) {
    return exit.code;
  }
  ADD_FAILURE() << "the process did not end";
  return 0xDEADBEEF;
}

}  // namespace tidy::testing
