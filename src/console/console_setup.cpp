#include "console/console_handles.h"

namespace tidy {

ConsoleHandles& Handles() {
  // The console the process inherited: one per process, recorded at start-up.
  static ConsoleHandles handles;
  return handles;
}

win::CursorInfo& SavedCursor() {
  // The console's cursor shape as found at start-up, for the end to put back.
  static win::CursorInfo cursor{10, win::kTrue};
  return cursor;
}

void ConsoleSetup() {
  win::WinApi& sys = win::Sys();
  ConsoleHandles& handles = Handles();
  handles.StdError = sys.GetStdHandle(win::STD_ERROR_HANDLE);
  handles.ConsoleOutput = handles.StdError;
  handles.StdInput = sys.GetStdHandle(win::STD_INPUT_HANDLE);
  handles.StdOutput = sys.GetStdHandle(win::STD_OUTPUT_HANDLE);
  handles.MessagesToStdError = false;
  handles.ShellLines = false;
  // The keyboard by name, so the answer comes from it even when standard
  // input is redirected.
  handles.ConsoleInput = sys.CreateFileA("CONIN$", win::GENERIC_READ, win::FILE_SHARE_READ,
                                         nullptr, win::OPEN_EXISTING, 0, 0);

  // The question is drawn on standard output when that is the console,
  // otherwise on standard error when that is, otherwise on the console's own
  // screen: redirecting both streams must not hide a question that waits.
  win::DWORD mode = 0;
  handles.ConsoleScreen = 0;
  if (sys.GetConsoleMode(handles.StdOutput, &mode) != win::kFalse) {
    handles.ConsoleOutput = handles.StdOutput;
  } else if (sys.GetConsoleMode(handles.StdError, &mode) == win::kFalse) {
    const win::HANDLE screen =
        sys.CreateFileA("CONOUT$", win::GENERIC_READ | win::GENERIC_WRITE,
                        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE, nullptr,
                        win::OPEN_EXISTING, 0, 0);
    if (screen != win::INVALID_HANDLE_VALUE) handles.ConsoleOutput = handles.ConsoleScreen = screen;
  }
  sys.SetConsoleMode(handles.ConsoleOutput,
                     win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT);
  // The input mode stays as found, so Ctrl+C, Ctrl+\ and Ctrl+Z keep working
  // through the whole run; the line input changes it only while it waits.
  // No console control handler is installed.

  win::CursorInfo found;
  if (sys.GetConsoleCursorInfo(handles.ConsoleOutput, &found) != win::kFalse &&
      found.dwSize != 0) {
    SavedCursor() = found;
    return;
  }
  found = win::CursorInfo{};
  if (sys.GetConsoleCursorInfo(handles.StdOutput, &found) != win::kFalse && found.dwSize != 0) {
    SavedCursor() = found;
    return;
  }
  SavedCursor() = win::CursorInfo{10, win::kTrue};
  sys.SetConsoleCursorInfo(handles.ConsoleOutput, &SavedCursor());
}

}  // namespace tidy
