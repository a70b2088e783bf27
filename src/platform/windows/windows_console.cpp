// Console side of the Windows layer: modes, the screen buffer, the cursor and
// the input queue, and the record of what the program changed so that it can
// be put back at the end.
#include <optional>
#include <utility>
#include <vector>

#include "platform/windows/system_headers.h"

namespace tidy::win {

// Passes the program's console calls to the system functions of the same names, converting the
// interface's structures to the system's on the way in and back on the way out. SetConsoleMode and
// SetConsoleCursorInfo first save what they are about to change in the shared record console_, and
// RestoreConsole writes that record back and empties it. A change therefore has to go through
// these two methods to be undone at the end. Saving and restoring keep the last-error code as it
// was, so callers see only the code of the call they asked for.
struct WindowsWinApi::ConsoleState {
  // Each console handle's mode as found before the first change.
  std::vector<std::pair<HANDLE, ::DWORD>> modes;
  // The cursor shape as found before the first change, and where.
  std::optional<std::pair<HANDLE, ::CONSOLE_CURSOR_INFO>> cursor;
};

void WindowsWinApi::ConsoleStateDeleter::operator()(ConsoleState* state) const {
  delete state;
}

// The new record holds no modes and no cursor, so RestoreConsole before any change writes nothing.
// The caller owns it; ConsoleStateDeleter is the matching release.
WindowsWinApi::ConsoleState* WindowsWinApi::MakeConsoleState() { return new ConsoleState(); }

namespace {
::COORD ToSystem(Coord coord) { return {coord.X, coord.Y}; }
Coord FromSystem(::COORD coord) { return {coord.X, coord.Y}; }
::SMALL_RECT ToSystem(const SmallRect& rect) {
  return {rect.Left, rect.Top, rect.Right, rect.Bottom};
}
SmallRect FromSystem(const ::SMALL_RECT& rect) {
  return {rect.Left, rect.Top, rect.Right, rect.Bottom};
}
::CHAR_INFO ToSystem(const CharInfo& cell) {
  ::CHAR_INFO system{};
  // The braces above zeroed the whole character, so setting its low byte leaves the upper half 0;
  // cell.HighByte is not passed on.
  system.Char.AsciiChar = cell.AsciiChar;
  system.Attributes = cell.Attributes;
  return system;
}
InputRecord FromSystem(const ::INPUT_RECORD& system) {
  InputRecord record;
  record.EventType = system.EventType;
  // The system's Event is a union, and its KeyEvent part is valid for key events alone. Other
  // events keep the defaults of KeyEventRecord.
  if (system.EventType == KEY_EVENT) {
    const ::KEY_EVENT_RECORD& key = system.Event.KeyEvent;
    record.KeyEvent.bKeyDown = key.bKeyDown;
    record.KeyEvent.wRepeatCount = key.wRepeatCount;
    record.KeyEvent.wVirtualKeyCode = key.wVirtualKeyCode;
    record.KeyEvent.wVirtualScanCode = key.wVirtualScanCode;
    record.KeyEvent.AsciiChar = key.uChar.AsciiChar;
    record.KeyEvent.dwControlKeyState = static_cast<DWORD>(key.dwControlKeyState);
  }
  return record;
}

// Reads up to `length` events with `read_events` and converts them.
template <typename SystemRead>
BOOL ReadEvents(InputRecord* records, DWORD length, DWORD* read, SystemRead read_events) {
  std::vector<::INPUT_RECORD> system(length);
  ::DWORD count = 0;
  const BOOL ok = read_events(system.data(), length, &count);
  if (ok) {
    // The second bound keeps the loop inside both arrays, whatever count comes back.
    for (::DWORD i = 0; i < count && i < length; ++i) records[i] = FromSystem(system[i]);
  }
  // A failed read reports 0 events and leaves records untouched.
  if (read != nullptr) *read = ok ? static_cast<DWORD>(count) : 0;
  return ok;
}
}  // namespace

BOOL WindowsWinApi::GetConsoleMode(HANDLE console, DWORD* mode) {
  ::DWORD system = 0;
  const BOOL ok = ::GetConsoleMode(ToSystem(console), &system);
  if (ok && mode != nullptr) *mode = static_cast<DWORD>(system);
  return ok;
}

BOOL WindowsWinApi::SetConsoleMode(HANDLE console, DWORD mode) {
  bool known = false;
  // One entry per handle, and the first one stays. If a mode goes from 7 to 3 and then to 1, only
  // 7 is saved, and 7 is what comes back.
  for (const auto& entry : console_->modes) known = known || entry.first == console;
  if (!known) {
    // Looking at the old mode must not leave a trace in the last-error code.
    const ::DWORD error = ::GetLastError();
    ::DWORD before = 0;
    // If the mode cannot be read, nothing is saved and the next call for this handle tries again.
    if (::GetConsoleMode(ToSystem(console), &before)) console_->modes.emplace_back(console, before);
    ::SetLastError(error);
  }
  return ::SetConsoleMode(ToSystem(console), mode);
}

BOOL WindowsWinApi::GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) {
  ::CONSOLE_SCREEN_BUFFER_INFO system{};
  const BOOL ok = ::GetConsoleScreenBufferInfo(ToSystem(console), &system);
  if (ok) {
    info->dwSize = FromSystem(system.dwSize);
    info->dwCursorPosition = FromSystem(system.dwCursorPosition);
    info->wAttributes = system.wAttributes;
    info->srWindow = FromSystem(system.srWindow);
    info->dwMaximumWindowSize = FromSystem(system.dwMaximumWindowSize);
  }
  return ok;
}

BOOL WindowsWinApi::WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size,
                                        Coord origin, SmallRect* region) {
  // The sides are signed, and a negative one cast to size_t would become huge, so a side of 0 or
  // less gives no cells. 80 by 25 gives 2000.
  const std::size_t count = size.X > 0 && size.Y > 0
                                ? static_cast<std::size_t>(size.X) * static_cast<std::size_t>(size.Y)
                                : 0;
  std::vector<::CHAR_INFO> system(count);
  // All size.X * size.Y cells are read, row by row, even if region shows fewer of them.
  for (std::size_t i = 0; i < count; ++i) system[i] = ToSystem(cells[i]);
  ::SMALL_RECT written = ToSystem(*region);
  // The system changes written to the rectangle it really drew; region gets it back whatever the
  // result.
  const BOOL ok = ::WriteConsoleOutputA(ToSystem(console), system.data(), ToSystem(size),
                                        ToSystem(origin), &written);
  *region = FromSystem(written);
  return ok;
}

BOOL WindowsWinApi::ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                               const SmallRect* clip, Coord dest,
                                               const CharInfo* fill) {
  const ::SMALL_RECT system_scroll = ToSystem(*scroll);
  ::SMALL_RECT system_clip{};
  // A null clip must reach the system as null, which means no clipping; the empty system_clip
  // would be a real rectangle.
  if (clip != nullptr) system_clip = ToSystem(*clip);
  const ::CHAR_INFO system_fill = ToSystem(*fill);
  return ::ScrollConsoleScreenBufferA(ToSystem(console), &system_scroll,
                                      clip != nullptr ? &system_clip : nullptr, ToSystem(dest),
                                      &system_fill);
}

BOOL WindowsWinApi::SetConsoleCursorPosition(HANDLE console, Coord position) {
  return ::SetConsoleCursorPosition(ToSystem(console), ToSystem(position));
}

BOOL WindowsWinApi::GetConsoleCursorInfo(HANDLE console, CursorInfo* info) {
  ::CONSOLE_CURSOR_INFO system{};
  const BOOL ok = ::GetConsoleCursorInfo(ToSystem(console), &system);
  if (ok) {
    info->dwSize = static_cast<DWORD>(system.dwSize);
    info->bVisible = system.bVisible;
  }
  return ok;
}

BOOL WindowsWinApi::SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) {
  // Only the first change is recorded, so hiding the cursor and then resizing it still restores
  // the original shape.
  if (!console_->cursor) {
    const ::DWORD error = ::GetLastError();
    ::CONSOLE_CURSOR_INFO before{};
    if (::GetConsoleCursorInfo(ToSystem(console), &before)) console_->cursor.emplace(console, before);
    ::SetLastError(error);
  }
  ::CONSOLE_CURSOR_INFO system{};
  system.dwSize = info->dwSize;
  system.bVisible = info->bVisible;
  return ::SetConsoleCursorInfo(ToSystem(console), &system);
}

BOOL WindowsWinApi::ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                      DWORD* read) {
  return ReadEvents(records, length, read, [&](::INPUT_RECORD* system, ::DWORD n, ::DWORD* got) {
    return ::ReadConsoleInputA(ToSystem(console), system, n, got);
  });
}

void WindowsWinApi::RestoreConsole() {
  const ::DWORD error = ::GetLastError();
  // Results are ignored so that one handle that no longer works does not stop the rest from being
  // restored.
  for (const auto& [console, mode] : console_->modes) ::SetConsoleMode(ToSystem(console), mode);
  // With the record empty, a second call does nothing, and a later SetConsoleMode saves the mode
  // afresh.
  console_->modes.clear();
  if (console_->cursor) {
    ::SetConsoleCursorInfo(ToSystem(console_->cursor->first), &console_->cursor->second);
    console_->cursor.reset();
  }
  ::SetLastError(error);
}

}  // namespace tidy::win
