/*
 * Answers console calls from plain members that a test can set beforehand and inspect afterwards.
 * IsScreen and IsInput decide whether a handle belongs to this console; if not, the call fails
 * with ERROR_INVALID_HANDLE. Output calls change cells, cursor and modes, while the Push methods
 * queue records that ReadConsoleInputA takes from the front. Counters and logs record the calls
 * made, for some of them even when the call fails.
 */
#include "support/memory_console.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tidy::testing {

// The base takes &Sys() before SetSys replaces it, so forwarding goes to the former layer. The
// cells start as spaces with attribute 7.
MemoryConsole::MemoryConsole(int w, int h)
    : ForwardingWinApi(&Sys()),
      width(w),
      height(h),
      cells(static_cast<std::size_t>(w * h)),
      previous_(SetSys(this)) {}

MemoryConsole::~MemoryConsole() { SetSys(previous_); }

std::string MemoryConsole::Row(int y) const {
  std::string row;
  // Cells lie row after row: with a width of 80, column 5 of row 2 is index 165. The row number is
  // not checked.
  for (int x = 0; x < width; ++x) row += cells[static_cast<std::size_t>(y * width + x)].byte;
  return row;
}

void MemoryConsole::Fill(char byte, WORD attribute) {
  for (Cell& cell : cells) cell = {byte, attribute};
}

void MemoryConsole::PushKeyDown(char c, WORD scan, DWORD state) {
  InputRecord record;
  record.EventType = KEY_EVENT;
  record.KeyEvent.bKeyDown = kTrue;
  record.KeyEvent.wVirtualScanCode = scan;
  record.KeyEvent.AsciiChar = c;
  record.KeyEvent.dwControlKeyState = state;
  input.push_back(record);
}

void MemoryConsole::PushKeyUp(char c, WORD scan, DWORD state) {
  PushKeyDown(c, scan, state);
  // Changes the record just queued, so the two kinds of key event differ in bKeyDown alone.
  input.back().KeyEvent.bKeyDown = kFalse;
}

void MemoryConsole::PushEvent(WORD event_type) {
  InputRecord record;
  record.EventType = event_type;
  input.push_back(record);
}

// "ab" queues four records: a down, a up, b down, b up.
void MemoryConsole::Type(std::string_view text) {
  for (const char c : text) {
    PushKeyDown(c);
    PushKeyUp(c);
  }
}

// Three handles lead to the same cells, cursor and output mode. With attached false none of them
// works, even one obtained earlier.
bool MemoryConsole::IsScreen(HANDLE handle) const {
  return attached && (handle == kOutput || handle == kError || handle == kConout);
}

bool MemoryConsole::IsInput(HANDLE handle) const {
  return attached && (handle == kInput || handle == kConin);
}

// Returns kFalse so that a failing call can set its code and leave in one statement.
BOOL MemoryConsole::Fail(DWORD code) {
  SetLastError(code);
  return kFalse;
}

HANDLE MemoryConsole::GetStdHandle(DWORD which) {
  if (!own_handles) return ForwardingWinApi::GetStdHandle(which);
  // Without a console, the standard handles are the file ones whatever the redirect flags say.
  if (which == STD_INPUT_HANDLE) return attached && !stdin_redirected ? kInput : kFileIn;
  if (which == STD_OUTPUT_HANDLE) return attached && !stdout_redirected ? kOutput : kFileOut;
  if (which == STD_ERROR_HANDLE) return attached && !stderr_redirected ? kError : kFileErr;
  SetLastError(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
}

HANDLE MemoryConsole::CreateFileA(const char* name, DWORD access, DWORD share,
                                  SecurityAttributes* security, DWORD disposition, DWORD flags,
                                  HANDLE template_file) {
  // The comparison is exact, so a name in another case is forwarded like an ordinary file.
  const bool keyboard = std::strcmp(name, "CONIN$") == 0;
  if (!own_handles || (!keyboard && std::strcmp(name, "CONOUT$") != 0)) {
    return ForwardingWinApi::CreateFileA(name, access, share, security, disposition, flags,
                                         template_file);
  }
  if (!attached) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  return keyboard ? kConin : kConout;
}

BOOL MemoryConsole::CloseHandle(HANDLE object) {
  // Closing is only counted; the handle goes on working, and a second close succeeds and counts
  // again. The standard handles are not treated here and go to the layer below.
  if (object == kConout) {
    ++console_screens_closed;
    return kTrue;
  }
  if (object != kConin) return ForwardingWinApi::CloseHandle(object);
  ++console_inputs_closed;
  return kTrue;
}

BOOL MemoryConsole::GetConsoleMode(HANDLE console, DWORD* mode) {
  if (IsScreen(console)) {
    *mode = output_mode;
  } else if (IsInput(console)) {
    *mode = input_mode;
  } else {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return kTrue;
}

BOOL MemoryConsole::SetConsoleMode(HANDLE console, DWORD mode) {
  if (IsScreen(console)) {
    output_mode = mode;
  } else if (IsInput(console)) {
    input_mode = mode;
  } else {
    return Fail(ERROR_INVALID_HANDLE);
  }
  return kTrue;
}

BOOL MemoryConsole::GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) {
  // Counted before the handle is checked, so failed queries are included.
  ++info_queries;
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  const auto w = static_cast<SHORT>(width);
  const auto h = static_cast<SHORT>(height);
  *info = ScreenBufferInfo{};
  // For an 80 x 25 buffer, the window set below covers columns 0 to 79 and rows 0 to 12, as its
  // edges are inclusive. Code that takes the window for the whole buffer will show it here.
  info->dwSize = {w, h};
  info->dwCursorPosition = cursor;
  info->wAttributes = colours;
  // A window smaller than the buffer, as a console with scroll-back has.
  info->srWindow = {0, 0, static_cast<SHORT>(w - 1), static_cast<SHORT>(h > 2 ? h / 2 : h - 1)};
  info->dwMaximumWindowSize = {w, h};
  return kTrue;
}

BOOL MemoryConsole::WriteConsoleOutputA(HANDLE console, const CharInfo* source, Coord size,
                                        Coord origin, SmallRect* region) {
  ++writes;
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  for (int y = region->Top; y <= region->Bottom; ++y) {
    for (int x = region->Left; x <= region->Right; ++x) {
      // The region's top left corner takes the source cell at origin. With origin.X 2 and Left 10,
      // column 10 reads source column 2 and column 11 reads column 3.
      const int sx = origin.X + x - region->Left;
      const int sy = origin.Y + y - region->Top;
      // Skips a cell that lies outside the buffer or the source, while the rest of the block is
      // still written.
      if (!Inside(x, y) || sx < 0 || sx >= size.X || sy < 0 || sy >= size.Y) continue;
      const CharInfo& from = source[sy * size.X + sx];
      At(x, y) = {from.AsciiChar, from.Attributes};
    }
  }
  return kTrue;
}

BOOL MemoryConsole::ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                               const SmallRect* clip, Coord dest,
                                               const CharInfo* fill) {
  ++scrolls;
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  if (clip != nullptr) return Fail(ERROR_INVALID_PARAMETER);  // not needed here
  // The source rectangle is taken whole, blanked with the fill cell, then put
  // at the destination, as far as each lies inside the buffer.
  const std::vector<Cell> before = cells;
  // Blanking comes first so that moved cells win where the two rectangles overlap. Moving rows 1
  // to 24 up to row 0 leaves only row 24 blank.
  for (int y = scroll->Top; y <= scroll->Bottom; ++y) {
    for (int x = scroll->Left; x <= scroll->Right; ++x) {
      if (Inside(x, y)) At(x, y) = {fill->AsciiChar, fill->Attributes};
    }
  }
  for (int y = scroll->Top; y <= scroll->Bottom; ++y) {
    for (int x = scroll->Left; x <= scroll->Right; ++x) {
      const int tx = dest.X + x - scroll->Left;
      const int ty = dest.Y + y - scroll->Top;
      if (Inside(x, y) && Inside(tx, ty)) {
        // Reads the saved copy because the source cells have been blanked by now, and earlier
        // steps may have written over them.
        At(tx, ty) = before[static_cast<std::size_t>(y * width + x)];
      }
    }
  }
  return kTrue;
}

BOOL MemoryConsole::SetConsoleCursorPosition(HANDLE console, Coord position) {
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  // A position outside the buffer is refused and the cursor stays where it was.
  if (!Inside(position.X, position.Y)) return Fail(ERROR_INVALID_PARAMETER);
  cursor = position;
  return kTrue;
}

BOOL MemoryConsole::GetConsoleCursorInfo(HANDLE console, CursorInfo* info) {
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  *info = cursor_info;
  return kTrue;
}

BOOL MemoryConsole::SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) {
  if (!IsScreen(console)) return Fail(ERROR_INVALID_HANDLE);
  // The size is the percentage of the cell that the cursor fills. A refused value changes nothing
  // and is not logged in cursor_sets.
  if (info->dwSize < 1 || info->dwSize > 100) return Fail(ERROR_INVALID_PARAMETER);
  cursor_info = *info;
  cursor_sets.push_back(*info);
  return kTrue;
}

BOOL MemoryConsole::ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                      DWORD* read) {
  // Logged before any check, so reads that fail or throw leave their mode here too.
  modes_at_read.push_back(input_mode);
  // Comes before the queue and the handle are looked at, so records still queued are not
  // delivered.
  if (input_gone) {
    *read = 0;
    return Fail(ERROR_BROKEN_PIPE);
  }
  // The real call waits for an event; with none queued it would wait for
  // ever, so the test is ended instead.
  if (IsInput(console) && input.empty() && length > 0) {
    throw std::runtime_error("the console input ran dry");
  }
  *read = 0;
  if (!IsInput(console)) return Fail(ERROR_INVALID_HANDLE);
  *read = std::min<DWORD>(length, static_cast<DWORD>(input.size()));
  // Copied before they are erased, and the rest stays for the next read: with five records queued
  // and a length of 2, two are handed over and three remain.
  std::copy_n(input.begin(), *read, records);
  input.erase(input.begin(), input.begin() + *read);
  return kTrue;
}

}  // namespace tidy::testing
