// Console side of the POSIX layer. (First cut: no terminal is used, so every
// console call fails and the console input cannot be opened.)
#include "platform/posix_win_api.h"

namespace tidy::win {

struct PosixWinApi::ConsoleState {};

PosixWinApi::ConsoleState* PosixWinApi::MakeConsoleState() { return new ConsoleState(); }
void PosixWinApi::ConsoleStateDeleter::operator()(ConsoleState* state) const {
  delete state;
}

namespace {
BOOL NoConsole() {
  Sys().SetLastError(ERROR_INVALID_HANDLE);
  return kFalse;
}
}  // namespace

HANDLE PosixWinApi::OpenConsoleInput() {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}
bool PosixWinApi::CloseConsoleInput(HANDLE) { return false; }

BOOL PosixWinApi::GetConsoleMode(HANDLE, DWORD*) { return NoConsole(); }
BOOL PosixWinApi::SetConsoleMode(HANDLE, DWORD) { return NoConsole(); }
BOOL PosixWinApi::GetConsoleScreenBufferInfo(HANDLE, ScreenBufferInfo*) { return NoConsole(); }
BOOL PosixWinApi::WriteConsoleOutputA(HANDLE, const CharInfo*, Coord, Coord, SmallRect*) {
  return NoConsole();
}
BOOL PosixWinApi::ScrollConsoleScreenBufferA(HANDLE, const SmallRect*, const SmallRect*, Coord,
                                             const CharInfo*) {
  return NoConsole();
}
BOOL PosixWinApi::SetConsoleCursorPosition(HANDLE, Coord) { return NoConsole(); }
BOOL PosixWinApi::GetConsoleCursorInfo(HANDLE, CursorInfo*) { return NoConsole(); }
BOOL PosixWinApi::SetConsoleCursorInfo(HANDLE, const CursorInfo*) { return NoConsole(); }
BOOL PosixWinApi::PeekConsoleInputA(HANDLE, InputRecord*, DWORD, DWORD* read) {
  *read = 0;
  return NoConsole();
}
BOOL PosixWinApi::ReadConsoleInputA(HANDLE, InputRecord*, DWORD, DWORD* read) {
  *read = 0;
  return NoConsole();
}
void PosixWinApi::RestoreConsole() {}

}  // namespace tidy::win
