#include "console/console_handles.h"

namespace tidy {

ConsoleHandles& Handles() {
  static ConsoleHandles handles;
  return handles;
}

win::CursorInfo& SavedCursor() {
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
  // The keyboard by name, so the answer comes from it even when standard
  // input is redirected.
  handles.ConsoleInput = sys.CreateFileA("CONIN$", win::GENERIC_READ, win::FILE_SHARE_READ,
                                         nullptr, win::OPEN_EXISTING, 0, 0);

  // The question is drawn on standard output when that is the console,
  // otherwise on whatever standard error is.
  win::DWORD mode = 0;
  if (sys.GetConsoleMode(handles.StdOutput, &mode) != win::kFalse) {
    handles.ConsoleOutput = handles.StdOutput;
  }
  sys.SetConsoleMode(handles.ConsoleOutput,
                     win::ENABLE_PROCESSED_OUTPUT | win::ENABLE_WRAP_AT_EOL_OUTPUT);
  // Input mode 0: Ctrl+C arrives as a key, and the line input does its own
  // echo and editing. Fails harmlessly when standard input is redirected.
  sys.SetConsoleMode(handles.StdInput, 0);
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
