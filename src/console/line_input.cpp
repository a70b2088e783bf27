#include "console/line_input.h"

#include <new>

#include "console/console_handles.h"
#include "console/screen_writer.h"

namespace tidy {

namespace {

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

// The byte one input record gives; 0 for none (other events, key-ups, keys
// without a character, Alt with a letter).
unsigned char KeyByte(const win::InputRecord& record) {
  const win::KeyEventRecord& key = record.KeyEvent;
  if (record.EventType != win::KEY_EVENT || key.bKeyDown == win::kFalse) return 0;
  const auto c = static_cast<unsigned char>(key.AsciiChar);
  const unsigned scan = key.wVirtualScanCode & 0xFFu;
  if (c == 0) return 0;
  if ((key.dwControlKeyState & (win::RIGHT_ALT_PRESSED | win::LEFT_ALT_PRESSED)) != 0 &&
      IsLetterKey(scan)) {
    return 0;
  }
  return CorrectForCapsLock(c, scan, key.dwControlKeyState);
}

}  // namespace

bool& CursorShownForInput() {
  // A state of the console's cursor, which the end of the process puts back.
  static bool shown = false;
  return shown;
}

unsigned char WaitKeyByte() {
  // One blocking read per event: the process sleeps until a key comes.
  for (;;) {
    win::InputRecord record;
    win::DWORD read = 0;
    if (win::Sys().ReadConsoleInputA(Handles().ConsoleInput, &record, 1, &read) == win::kFalse ||
        read == 0) {
      return 0;  // the keyboard is gone
    }
    const unsigned char byte = KeyByte(record);
    if (byte != 0) return byte;
  }
}

ByteString ConsoleReadLine() {
  // Without a console input no key can ever come; an empty line is a refusal
  // instead of a wait for ever (e.g. in a job started without a terminal).
  const win::HANDLE input = Handles().ConsoleInput;
  if (input == win::INVALID_HANDLE_VALUE) return {};
  win::WinApi& sys = win::Sys();

  // Only while the answer is typed: keys one by one, without the console's
  // own echo and line editing; Ctrl+C and the like act as the console has
  // them. The mode found is put back afterwards.
  win::DWORD found_mode = 0;
  const bool have_mode = sys.GetConsoleMode(input, &found_mode) != win::kFalse;
  if (have_mode) {
    sys.SetConsoleMode(input, found_mode & ~(win::ENABLE_LINE_INPUT | win::ENABLE_ECHO_INPUT));
  }
  // The cursor as it is now (a terminal tells only once the question is on
  // it), else as found at start-up.
  win::CursorInfo cursor = SavedCursor();
  win::CursorInfo now;
  if (sys.GetConsoleCursorInfo(Handles().ConsoleOutput, &now) != win::kFalse && now.dwSize != 0) {
    cursor = now;
  }
  if (cursor.bVisible == win::kFalse) {
    const win::CursorInfo shown{cursor.dwSize, win::kTrue};
    sys.SetConsoleCursorInfo(Handles().ConsoleOutput, &shown);
    CursorShownForInput() = true;
  }

  char line[kMaxLineBytes];
  std::int32_t n = 0;
  bool gone = false;
  for (;;) {
    const unsigned char b = WaitKeyByte();
    if (b == 0) {  // nothing more can come: what was typed is not an answer
      gone = true;
      break;
    }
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
    if (!gone) result.assign(line, static_cast<std::size_t>(n));
  } catch (const std::bad_alloc&) {
    result.clear();  // nothing to report through; an empty answer is a refusal
  }
  if (CursorShownForInput()) {
    sys.SetConsoleCursorInfo(Handles().ConsoleOutput, &cursor);
    CursorShownForInput() = false;
  }
  if (have_mode) sys.SetConsoleMode(input, found_mode);
  return result;
}

}  // namespace tidy
