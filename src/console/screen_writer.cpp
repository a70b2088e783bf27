#include "console/screen_writer.h"

#include <algorithm>

#include "console/console_handles.h"

namespace tidy {

namespace {

// At most this many cells go to the console in one call.
constexpr int kStagingCells = 256;

struct Geometry {
  int width;
  int height;
  int x;
  int y;
};

// The buffer's size and the cursor, read afresh each time because other
// output moves the same cursor. False when the console cannot be reached: the
// geometry is then unknown and nothing may be drawn from it.
bool QueryGeometry(Geometry& geometry) {
  win::ScreenBufferInfo info;
  if (win::Sys().GetConsoleScreenBufferInfo(Handles().ConsoleOutput, &info) == win::kFalse) {
    return false;
  }
  geometry = {info.dwSize.X, info.dwSize.Y, info.dwCursorPosition.X, info.dwCursorPosition.Y};
  return geometry.width > 0 && geometry.height > 0 && geometry.x >= 0 &&
         geometry.x < geometry.width && geometry.y >= 0 && geometry.y < geometry.height;
}

win::SHORT Short(int value) { return static_cast<win::SHORT>(value); }

}  // namespace

bool& PendingScroll() {
  // A state of the console's screen, which outlives any one drawing.
  static bool pending = false;
  return pending;
}

void ConsolePrint(std::string_view text) {
  if (text.empty()) return;
  Geometry at;
  if (!QueryGeometry(at)) return;
  std::size_t done = 0;
  while (done < text.size()) {
    if (PendingScroll()) {
      // The parked cursor stands at the start of the last row, which the
      // scroll is about to blank.
      PendingScroll() = false;
      ConsoleScrollUp();
    }
    const int n = static_cast<int>(
        std::min<std::size_t>({text.size() - done, static_cast<std::size_t>(at.width - at.x),
                               static_cast<std::size_t>(kStagingCells)}));
    win::CharInfo row[kStagingCells];
    for (int i = 0; i < n; ++i) {
      row[i].AsciiChar = text[done + static_cast<std::size_t>(i)];
      row[i].HighByte = 0;
      row[i].Attributes = kTextAttribute;
    }
    win::SmallRect region{Short(at.x), Short(at.y), Short(at.x + n - 1), Short(at.y)};
    win::Sys().WriteConsoleOutputA(Handles().ConsoleOutput, row, win::Coord{Short(n), 1},
                                   win::Coord{0, 0}, &region);
    done += static_cast<std::size_t>(n);
    at.x += n;
    if (at.x == at.width) {
      at.x = 0;
      if (at.y + 1 == at.height) {
        PendingScroll() = true;  // owed until the next drawing or move
      } else {
        ++at.y;
      }
    }
  }
  const bool pending = PendingScroll();
  ConsoleSetCursor(at.x + 1, at.y + 1);
  PendingScroll() = pending;
}

void ConsoleNewLine() {
  Geometry at;
  if (!QueryGeometry(at)) return;
  if (at.y + 1 != at.height) {
    ConsoleSetCursor(1, at.y + 2);
    return;
  }
  if (PendingScroll()) {
    PendingScroll() = false;
    ConsoleScrollUp();
  }
  ConsoleScrollUp();
  ConsoleSetCursor(1, at.height);
}

void ConsoleSetCursor(std::int32_t column, std::int32_t row) {
  PendingScroll() = false;
  Geometry at;
  if (!QueryGeometry(at)) return;
  if (column < 1 || column > at.width) column = at.x + 1;
  if (row < 1 || row > at.height) row = at.y + 1;
  win::Sys().SetConsoleCursorPosition(Handles().ConsoleOutput,
                                      win::Coord{Short(column - 1), Short(row - 1)});
}

void ConsoleCursorLeft() {
  Geometry at;
  if (!QueryGeometry(at)) return;
  if (PendingScroll()) {
    // The cursor is parked at the start of the full last row; its last cell is
    // the one to go back to.
    PendingScroll() = false;
    ConsoleSetCursor(at.width, at.height);
  } else if (at.x > 0) {
    ConsoleSetCursor(at.x, at.y + 1);
  } else {
    // On the top row the row 0 is out of range, so the row is kept.
    ConsoleSetCursor(at.width, at.y);
  }
}

void ConsoleScrollUp() {
  Geometry at;
  if (!QueryGeometry(at)) return;
  const win::SmallRect moved{0, 1, Short(at.width - 1), Short(at.height - 1)};
  win::CharInfo fill;
  fill.AsciiChar = ' ';
  fill.Attributes = kTextAttribute;
  win::Sys().ScrollConsoleScreenBufferA(Handles().ConsoleOutput, &moved, nullptr,
                                        win::Coord{0, 0}, &fill);
}

}  // namespace tidy
