// The pure half of the terminal console: what is sent to a terminal to draw,
// move and scroll, how its bytes become key records, and the termios settings
// the console modes stand for. Nothing here touches a terminal.
#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win_api.h"

namespace tidy::win {

// The code page 437 glyph of `byte` as UTF-8 (0 is drawn as a space).
std::string_view Cp437Glyph(unsigned char byte);
// The byte 127..255 whose glyph the UTF-8 sequence at the start of `bytes` is.
// Returns the length of that sequence, 0 when it is incomplete, or -1 when it
// is not valid UTF-8; `byte` becomes 0 for a character outside code page 437.
int Utf8ToCp437(std::string_view bytes, unsigned char& byte);

// The SGR sequence for a console attribute (foreground in bits 0-3, background
// in bits 4-7, each blue 1, green 2, red 4, intensity 8).
std::string AttributeSequence(WORD attribute);
// Draws `count` cells from row and column (counted from 1) and leaves the
// cursor and the colours as they were.
std::string DrawCellsSequence(int row, int column, const CharInfo* cells, std::size_t count);
// The whole screen up `rows` rows, the new rows blank in `fill_attribute`;
// the cursor stays.
std::string ScrollUpSequence(int rows, WORD fill_attribute);
std::string MoveCursorSequence(int row, int column);
// Draws `count` cells at the cursor, with their colours (no cursor saving).
std::string CellsSequence(const CharInfo* cells, std::size_t count);
inline constexpr std::string_view kAskCursorPosition = "\x1b[6n";
// Whether the cursor is visible (DECRQM for mode 25).
inline constexpr std::string_view kAskCursorMode = "\x1b[?25$p";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kDefaultColours = "\x1b[0m";

// Takes the first well-formed cursor-position report (ESC [ row ; column R,
// each 1 to 32767) out of `bytes`; the bytes around it stay. False when there
// is none.
bool TakeCursorReport(std::string& bytes, int& row, int& column);
// Takes the first report on the cursor's visibility (ESC [ ? 25 ; Ps $ y)
// out of `bytes`. False when there is none, or when the terminal could not
// tell (Ps 0: unknown mode).
bool TakeCursorModeReport(std::string& bytes, bool& visible);

// Decodes the key at the start of `bytes` into a key-down record. Returns the
// bytes it used; 0 when `bytes` is empty, or when it may be the start of a
// longer sequence and `more_may_follow` says more bytes could still come.
// CR and LF are both Enter (a terminal that turns CR into LF did so to an
// Enter typed ahead), DEL is Backspace, a character of code page 437 gives
// its byte (the house glyph 127), any other character "?", and an escape
// sequence a key without a character.
std::size_t DecodeKey(std::string_view bytes, bool more_may_follow, KeyEventRecord& key);

// Console input modes on a terminal: processed input is ISIG, line input
// ICANON, echo ECHO.
DWORD InputModeOf(const termios& settings);
termios WithInputMode(termios settings, DWORD mode);
// What reading keys needs: byte by byte without waiting, no echo, no line
// editing, CR kept as CR, no flow control (Ctrl+S and Ctrl+Q arrive as
// keys). Signals stay as they are.
termios ReadingSettings(termios settings);

}  // namespace tidy::win
