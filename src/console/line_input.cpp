#include "console/line_input.h"

#include <new>

#include "console/console_handles.h"
#include "console/screen_writer.h"

namespace tidy {

namespace {

// Keys that report no character when pressed alone: Ctrl, both Shifts, Alt,
// Caps Lock, Num Lock and Scroll Lock.
bool IsModifierKey(unsigned scan) {
  return scan == 29 || scan == 42 || scan == 54 || scan == 56 || scan == 58 || scan == 69 ||
         scan == 70;
}

bool IsLetterKey(unsigned scan) {
  return (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) || (scan >= 44 && scan <= 50);
}

// Keys whose character some consoles report the wrong way round while Caps
// Lock is on: the byte each gives without and with Shift.
struct CapsLockKey {
  unsigned char scan;
  char plain;
  char shifted;
};
constexpr CapsLockKey kCapsLockKeys[] = {
    {2, '1', '!'},   {3, '2', '@'},  {4, '3', '#'},   {5, '4', '$'},  {6, '5', '%'},
    {7, '6', '^'},   {8, '7', '&'},  {9, '8', '*'},   {10, '9', '('}, {11, '0', ')'},
    {12, '-', '_'},  {13, '=', '+'}, {26, '[', '{'},  {27, ']', '}'}, {39, ';', ':'},
    {40, '\'', '"'}, {41, '`', '~'}, {43, '\\', '|'}, {51, ',', '<'}, {52, '.', '>'},
    {53, '/', '?'},
};

unsigned char CorrectForCapsLock(unsigned char c, unsigned scan, win::DWORD state) {
  if ((state & win::CAPSLOCK_ON) == 0) return c;
  for (const CapsLockKey& key : kCapsLockKeys) {
    if (key.scan != scan) continue;
    const bool shift = (state & win::SHIFT_PRESSED) != 0;
    const char from = shift ? key.plain : key.shifted;
    const char to = shift ? key.shifted : key.plain;
    return c == static_cast<unsigned char>(from) ? static_cast<unsigned char>(to) : c;
  }
  return c;
}

}  // namespace

bool& CursorShownForInput() {
  static bool shown = false;
  return shown;
}

void ConsumeEvent() {
  win::InputRecord record;
  win::DWORD read = 0;
  win::Sys().ReadConsoleInputA(Handles().ConsoleInput, &record, 1, &read);
}

PeekedKey PeekKey() {
  for (;;) {
    win::InputRecord record;
    win::DWORD read = 0;
    if (win::Sys().PeekConsoleInputA(Handles().ConsoleInput, &record, 1, &read) == win::kFalse ||
        read == 0) {
      return {PeekOutcome::kEmpty, 0};
    }
    const win::KeyEventRecord& key = record.KeyEvent;
    if (record.EventType != win::KEY_EVENT || key.bKeyDown == win::kFalse) {
      ConsumeEvent();
      continue;
    }
    const auto c = static_cast<unsigned char>(key.AsciiChar);
    const unsigned scan = key.wVirtualScanCode & 0xFFu;
    if (c == 0) {
      if (IsModifierKey(scan)) {
        ConsumeEvent();
        continue;
      }
      return {PeekOutcome::kSkip, 0};
    }
    if ((key.dwControlKeyState & (win::RIGHT_ALT_PRESSED | win::LEFT_ALT_PRESSED)) != 0 &&
        IsLetterKey(scan)) {
      return {PeekOutcome::kSkip, 0};
    }
    return {PeekOutcome::kByte, CorrectForCapsLock(c, scan, key.dwControlKeyState)};
  }
}

unsigned char WaitKeyByte() {
  for (;;) {
    win::Sys().Sleep(1);
    const PeekedKey key = PeekKey();
    if (key.outcome == PeekOutcome::kEmpty) continue;
    ConsumeEvent();
    if (key.outcome == PeekOutcome::kByte) return key.byte;
  }
}

ByteString ConsoleReadLine() {
  // Without a console input no key can ever come; an empty line is a refusal
  // instead of a wait for ever (e.g. in a job started without a terminal).
  if (Handles().ConsoleInput == win::INVALID_HANDLE_VALUE) return {};

  if (SavedCursor().bVisible == win::kFalse) {
    const win::CursorInfo shown{SavedCursor().dwSize, win::kTrue};
    win::Sys().SetConsoleCursorInfo(Handles().ConsoleOutput, &shown);
    CursorShownForInput() = true;
  }

  char line[kMaxLineBytes];
  std::int32_t n = 0;
  for (;;) {
    const unsigned char b = WaitKeyByte();
    if (b == 8) {  // Backspace, also Ctrl+H; only bytes of this line are erased
      if (n > 0) {
        ConsoleCursorLeft();
        ConsolePrint(" ");
        ConsoleCursorLeft();
        --n;
      }
    } else if (b == 13) {  // Enter, also Ctrl+M
      break;
    } else if (b < 32 || n == kMaxLineBytes) {
      // Other control bytes, and anything past the limit, are dropped unseen.
    } else {
      line[n] = static_cast<char>(b);
      ConsolePrint(std::string_view(&line[n], 1));
      ++n;
    }
  }
  ConsoleNewLine();

  ByteString result;
  try {
    result.assign(line, static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    result.clear();  // nothing to report through; an empty answer is a refusal
  }
  if (CursorShownForInput()) {
    win::Sys().SetConsoleCursorInfo(Handles().ConsoleOutput, &SavedCursor());
    CursorShownForInput() = false;
  }
  return result;
}

}  // namespace tidy
