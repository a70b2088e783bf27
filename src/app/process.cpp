#include "app/process.h"

#include "console/console_handles.h"
#include "console/line_input.h"
#include "console/screen_writer.h"
#include "driver/run_filter.h"
#include "files/file_table.h"
#include "platform/win_api.h"
#include "text/command_tail.h"

namespace tidy {

namespace {
// All exceptions masked, 64-bit significand, rounding to nearest even.
constexpr win::WORD kFloatControlWord = 0x133F;
}  // namespace

void StartProcess() {
  win::WinApi& sys = win::Sys();
  sys.CoInitialize(nullptr);
  ConsoleSetup();
  win::StartupInfo startup;
  sys.GetStartupInfoA(&startup);
  if ((startup.dwFlags & win::STARTF_USESTDHANDLES) != 0) {
    Handles().StdInput = startup.hStdInput;
    Handles().StdOutput = startup.hStdOutput;
    Handles().StdError = startup.hStdError;
  }
  SetTailStart(SkipProgramName(sys.GetCommandLineA()));

  ResetFileTable();
  PendingScroll() = false;
  CursorShownForInput() = false;
  sys.LoadFloatControlWord(kFloatControlWord);
  SetProcessEnd(&EndProcess);
  RunFilter();
}

void EndProcess(std::uint32_t exit_code) {
  win::WinApi& sys = win::Sys();
  // What the run changed on the terminal goes back first, so the shell gets
  // its echo and line editing again.
  sys.RestoreConsole();
  const win::HANDLE input = Handles().ConsoleInput;
  if (input != 0 && input != win::INVALID_HANDLE_VALUE) sys.CloseHandle(input);
  Handles().ConsoleInput = 0;
  if (Handles().ConsoleScreen != 0) sys.CloseHandle(Handles().ConsoleScreen);
  Handles().ConsoleScreen = 0;
  sys.CoUninitialize();
  sys.ExitProcess(exit_code);
  __builtin_unreachable();  // ExitProcess does not return
}

}  // namespace tidy
