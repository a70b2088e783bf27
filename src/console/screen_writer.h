// Drawing into the cells of the console screen buffer at its cursor.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_api.h"

namespace tidy {

inline constexpr win::WORD kTextAttribute = 7;  // light grey on black

// Draws the bytes at the cursor (no byte is interpreted), wrapping at the
// buffer's right edge, and leaves the cursor behind them.
void ConsolePrint(std::string_view text);
// Cursor to the first column of the next row, scrolling on the last row.
void ConsoleNewLine();
// Cursor to (column, row), counted from 1; an out-of-range coordinate keeps
// the current one. Clears the pending scroll.
void ConsoleSetCursor(std::int32_t column, std::int32_t row);
// Cursor one cell back, to the previous row's last cell from column 1.
void ConsoleCursorLeft();
// The whole buffer up one row; the last row becomes blank.
void ConsoleScrollUp();
// True when the last byte drawn filled the buffer's last cell: one scroll is
// owed before the next drawing.
bool& PendingScroll();

}  // namespace tidy
