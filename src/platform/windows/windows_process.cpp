// Process side of the Windows layer: command line, standard handles, COM,
// the end of the process, last-error.
#include "platform/windows/system_headers.h"

#include <objbase.h>

#include <string>

namespace tidy::win {

WindowsWinApi::WindowsWinApi() : console_(MakeConsoleState()) {}

WindowsWinApi::~WindowsWinApi() = default;

const char* WindowsWinApi::GetCommandLineA() { return ::GetCommandLineA(); }

HANDLE WindowsWinApi::GetStdHandle(DWORD which) {
  return FromSystem(::GetStdHandle(which));
}

void WindowsWinApi::GetStartupInfoA(StartupInfo* info) {
  ::STARTUPINFOA system{};
  system.cb = sizeof system;
  ::GetStartupInfoA(&system);
  info->dwFlags = static_cast<DWORD>(system.dwFlags);
  info->hStdInput = FromSystem(system.hStdInput);
  info->hStdOutput = FromSystem(system.hStdOutput);
  info->hStdError = FromSystem(system.hStdError);
}

LONG WindowsWinApi::CoInitialize(void* reserved) {
  return static_cast<LONG>(::CoInitialize(reserved));
}

void WindowsWinApi::CoUninitialize() { ::CoUninitialize(); }

void WindowsWinApi::ExitProcess(UINT exit_code) {
  ::ExitProcess(exit_code);
  __builtin_unreachable();
}

void WindowsWinApi::LoadFloatControlWord(WORD control_word) {
  // The x87 unit is there on x86-64 too; only the long double arithmetic
  // of the numeric services uses it.
#if defined(__i386__) || defined(__x86_64__)
  __asm__ volatile("fldcw %0" : : "m"(control_word));
#else
  (void)control_word;
#endif
}

DWORD WindowsWinApi::GetLastError() { return static_cast<DWORD>(::GetLastError()); }

void WindowsWinApi::SetLastError(DWORD code) { ::SetLastError(code); }

UINT WindowsWinApi::SetErrorMode(UINT mode) { return ::SetErrorMode(mode); }

WindowsWinApi& TheWindowsWinApi() {
  static WindowsWinApi* api = new WindowsWinApi();  // lives until the process ends
  return *api;
}

WinApi& SystemWinApi() { return TheWindowsWinApi(); }

}  // namespace tidy::win

namespace tidy {

std::string SystemErrorText(win::DWORD code) {
  // By the system's codes (windows.h names them as macros). Short words of
  // its own: the system's messages come with a line end and
  // in the user's language.
  switch (code) {
    case 2: return "The system cannot find the file specified";
    case 3: return "The system cannot find the path specified";
    case 5: return "Access is denied";
    case 32: return "in use by another program";
    case 112: return "There is not enough space on the disk";
    default: return "error " + std::to_string(code);
  }
}

}  // namespace tidy
