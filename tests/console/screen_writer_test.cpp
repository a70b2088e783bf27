/*
 * Draws on small in-memory consoles and checks the cells, their attributes, the cursor and how
 * many writes and scrolls were used. PendingScroll links the calls: text that fills the last cell
 * leaves the cursor in column 0 of the last row with a scroll owed. The next print or new line
 * carries that scroll out first, while moving the cursor drops it. Tests preset the cursor and
 * this flag after Open, since Open makes a new console.
 */
#include "console/screen_writer.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "console/on_console.h"

namespace tidy::testing {
namespace {

constexpr WORD kConsoleColours = 0x1E;  // yellow on blue, not the writer's colours

bool SameCoord(Coord a, Coord b) { return a.X == b.X && a.Y == b.Y; }

// Rows of a 10 x 4 console that starts full of '.' in the console's colours:
// every other cell must then have been drawn or scrolled in, in attribute 7.
void ExpectScreen(MemoryConsole& console, const std::vector<std::string>& rows) {
  // rows needs an entry for every row of the console, because the index is not checked.
  for (int y = 0; y < console.height; ++y) {
    EXPECT_EQ(console.Row(y), rows[static_cast<std::size_t>(y)]) << "row " << y;
    for (int x = 0; x < console.width; ++x) {
      // A '.' counts as an untouched cell, so text checked this way must not contain one.
      const WORD expected = console.At(x, y).byte == '.' ? kConsoleColours : 7;
      EXPECT_EQ(console.At(x, y).attribute, expected) << "cell " << x << "," << y;
    }
  }
}

using ScreenWriterTest = OnConsole;

TEST_F(ScreenWriterTest, TheQuestionLeavesTheCursorBehindItInAttribute7) {
  MemoryConsole& console = Open(80, 25);
  console.Fill('.', kConsoleColours);
  console.colours = kConsoleColours;
  console.cursor = {0, 3};
  const std::string question = "Output file already exists. Press y[enter] to overwrite.";

  ConsolePrint(question);

  // The question is 56 characters long, which leaves 24 of the 80 cells in the row as they were.
  EXPECT_TRUE(SameCoord(console.cursor, {56, 3}));
  EXPECT_EQ(console.Row(3), question + std::string(24, '.'));
  for (int x = 0; x < 80; ++x) {
    EXPECT_EQ(console.At(x, 3).attribute, x < 56 ? 7 : kConsoleColours) << x;
  }
  EXPECT_EQ(console.Row(2), std::string(80, '.'));
  // The whole text goes out in one write, as it fits both the row and the limit of 256 cells per
  // call.
  EXPECT_EQ(console.writes, 1);
  EXPECT_FALSE(PendingScroll());
}

// start is the cursor before the first print; the fields from cursor on are the state after the
// last one.
struct PrintCase {
  const char* name;
  Coord start;
  std::vector<std::string> texts;  // one ConsolePrint each
  Coord cursor;
  bool pending;
  std::vector<std::string> rows;
  int writes;
  int scrolls;
};
void PrintTo(const PrintCase& c, std::ostream* os) { *os << c.name; }

class PrintTest : public OnConsole, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(PrintTest, DrawsWrapsAndScrollsAtTheBuffersEdges) {
  const PrintCase& c = GetParam();
  MemoryConsole& console = Open(10, 4);
  console.Fill('.', kConsoleColours);
  console.cursor = c.start;

  for (const std::string& text : c.texts) ConsolePrint(text);

  ExpectScreen(console, c.rows);
  EXPECT_TRUE(SameCoord(console.cursor, c.cursor))
      << console.cursor.X << "," << console.cursor.Y;
  EXPECT_EQ(PendingScroll(), c.pending);
  EXPECT_EQ(console.writes, c.writes);
  EXPECT_EQ(console.scrolls, c.scrolls);
}

const std::string kDots = "..........";

// Text is written in pieces that end at the row's edge: "abcde" from column 8 becomes "ab" and
// "cde", two writes. Filling the last cell does not scroll yet, so the top row stays until more
// text comes; the following "x" then scrolls first and lands in column 0. Rows scrolled in hold
// spaces, not dots. The six bytes "a\r\n\a\bz" take six cells, moving the cursor from column 2 to
// 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrintTest,
    ::testing::Values(
        PrintCase{"EndsAtTheEdgeOfAMiddleRow", {6, 1}, {"abcd"}, {0, 2}, false,
                  {kDots, "......abcd", kDots, kDots}, 1, 0},
        PrintCase{"WrapsOntoTheNextRow", {8, 0}, {"abcde"}, {3, 1}, false,
                  {"........ab", "cde.......", kDots, kDots}, 2, 0},
        PrintCase{"FillsTheLastCellAndOwesAScroll", {6, 3}, {"abcd"}, {0, 3}, true,
                  {kDots, kDots, kDots, "......abcd"}, 1, 0},
        PrintCase{"TheNextPrintScrollsFirst", {6, 3}, {"abcd", "x"}, {1, 3}, false,
                  {kDots, kDots, "......abcd", "x         "}, 2, 1},
        PrintCase{"WrapsOffTheLastRowByScrolling", {8, 3}, {"abcde"}, {3, 3}, false,
                  {kDots, kDots, "........ab", "cde       "}, 2, 1},
        PrintCase{"ControlBytesAreGlyphsOnTheSameRow", {2, 1}, {"a\r\n\a\bz"}, {8, 1}, false,
                  {kDots, "..a\r\n\a\bz..", kDots, kDots}, 1, 0},
        PrintCase{"EmptyTextDoesNothing", {2, 1}, {""}, {2, 1}, false,
                  {kDots, kDots, kDots, kDots}, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

// The row could hold all 300 cells, so it is the limit that splits them into 256 and 44. The
// cursor ends on row 1, the last one, without a scroll.
TEST_F(ScreenWriterTest, HandsTheConsoleAtMost256CellsPerCall) {
  MemoryConsole& console = Open(300, 2);
  ConsolePrint(std::string(300, 'x'));
  EXPECT_EQ(console.Row(0), std::string(300, 'x'));
  EXPECT_EQ(console.writes, 2);
  EXPECT_TRUE(SameCoord(console.cursor, {0, 1}));
}

// Each row filled with its own digit, so scrolling shows.
void FillRowsWithDigits(MemoryConsole& console) {
  for (int y = 0; y < console.height; ++y) {
    for (int x = 0; x < console.width; ++x) console.At(x, y) = {char('0' + y), kConsoleColours};
  }
}

// Shared by the new line and the cursor-left tests; pending is the owed scroll before the call,
// and after it the flag must be clear in both.
struct MoveCase {
  const char* name;
  Coord start;
  bool pending;
  Coord cursor;
  int scrolls;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class NewLineTest : public OnConsole, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(NewLineTest, GoesToTheNextRowScrollingOnTheLast) {
  const MoveCase& c = GetParam();
  MemoryConsole& console = Open(10, 4);
  FillRowsWithDigits(console);
  console.cursor = c.start;
  // Stands for an earlier print that filled the last cell, with no need to draw one.
  PendingScroll() = c.pending;

  ConsoleNewLine();

  EXPECT_TRUE(SameCoord(console.cursor, c.cursor));
  EXPECT_FALSE(PendingScroll());
  EXPECT_EQ(console.scrolls, c.scrolls);
  // Row 3 moved up by each scroll; the rows it left behind are blank.
  const int top_row_shown = c.scrolls;
  // Row 0 shows the digit of the row that moved there: after two scrolls that is row 2, so '2'.
  EXPECT_EQ(console.Row(0), std::string(10, char('0' + top_row_shown)));
  EXPECT_EQ(console.Row(3), c.scrolls > 0 ? std::string(10, ' ') : std::string(10, '3'));
  if (c.scrolls == 2) {
    EXPECT_EQ(console.Row(2), std::string(10, ' '));
  }
  if (c.scrolls > 0) {
    EXPECT_EQ(console.At(0, 3).attribute, 7);
  }
}

// AfterAFullLastRow needs two scrolls: one that the full row still owes, and one for the new line
// itself.
INSTANTIATE_TEST_SUITE_P(Cases, NewLineTest,
                         ::testing::Values(MoveCase{"MiddleRow", {5, 1}, false, {0, 2}, 0},
                                           MoveCase{"LastRow", {5, 3}, false, {0, 3}, 1},
                                           MoveCase{"AfterAFullLastRow", {0, 3}, true, {0, 3}, 2}),
                         [](const auto& p) { return std::string(p.param.name); });

class CursorLeftTest : public OnConsole, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CursorLeftTest, StepsBackOneCell) {
  const MoveCase& c = GetParam();
  MemoryConsole& console = Open(10, 6);
  console.cursor = c.start;
  PendingScroll() = c.pending;

  ConsoleCursorLeft();

  EXPECT_TRUE(SameCoord(console.cursor, c.cursor))
      << console.cursor.X << "," << console.cursor.Y;
  EXPECT_FALSE(PendingScroll());
  EXPECT_EQ(console.scrolls, c.scrolls);
}

// From {0, 5} the step goes to the end of row 4, but with a scroll owed the last character drawn
// is at {9, 5} on the same row, so the cursor goes there and nothing scrolls. At the top left the
// column wraps to 9 and the row stays 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CursorLeftTest,
    ::testing::Values(MoveCase{"WithinTheRow", {5, 3}, false, {4, 3}, 0},
                      MoveCase{"FromTheFirstColumn", {0, 5}, false, {9, 4}, 0},
                      MoveCase{"FromTheTopLeftCell", {0, 0}, false, {9, 0}, 0},
                      MoveCase{"FromAParkedCursor", {0, 5}, true, {9, 5}, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ScreenWriterTest, SetCursorKeepsEachCoordinateThatIsOutOfRange) {
  MemoryConsole& console = Open(10, 4);
  struct Case {
    std::int32_t column, row;
    Coord expected;
  };
  // Arguments count from 1 and the cursor from 0, so {3, 1} becomes {2, 0}. Valid columns are 1 to
  // 10 and rows 1 to 4; {11, 2} keeps column 4 and still moves the row to 1.
  const Case cases[] = {
      {0, 3, {4, 2}},  {3, 1, {2, 0}},   {10, 4, {9, 3}},
      {11, 2, {4, 1}}, {-1, 0, {4, 1}},  {2, 5, {1, 1}},
  };
  for (const Case& c : cases) {
    console.cursor = {4, 1};
    // Set again for each case: the owed scroll must be dropped even by {-1, 0}, which moves
    // nothing.
    PendingScroll() = true;
    ConsoleSetCursor(c.column, c.row);
    EXPECT_TRUE(SameCoord(console.cursor, c.expected)) << c.column << "," << c.row;
    EXPECT_FALSE(PendingScroll());
  }
}

TEST_F(ScreenWriterTest, ScrollUpLosesTheTopRowAndBlanksTheLast) {
  MemoryConsole& console = Open(10, 4);
  FillRowsWithDigits(console);
  console.cursor = {3, 2};

  ConsoleScrollUp();

  EXPECT_EQ(console.Row(0), std::string(10, '1'));
  EXPECT_EQ(console.Row(2), std::string(10, '3'));
  EXPECT_EQ(console.Row(3), std::string(10, ' '));
  EXPECT_EQ(console.At(9, 3).attribute, 7);
  // The cursor keeps its cell and does not follow the text that moved up.
  EXPECT_TRUE(SameCoord(console.cursor, {3, 2}));
}

TEST_F(ScreenWriterTest, WithoutAScreenBufferNothingIsDrawnOrMoved) {
  MemoryConsole& console = Open(10, 4);
  console.Fill('.', kConsoleColours);
  // From the last cell, a print or a new line that got through would have to scroll, so the checks
  // below would notice it.
  console.cursor = {9, 3};
  Handles().ConsoleOutput = MemoryConsole::kFileErr;  // both outputs redirected

  ConsolePrint("abc");
  ConsoleNewLine();
  ConsoleCursorLeft();
  ConsoleScrollUp();
  ConsoleSetCursor(1, 1);

  EXPECT_EQ(console.writes, 0);
  EXPECT_EQ(console.scrolls, 0);
  ExpectScreen(console, {kDots, kDots, kDots, kDots});
  EXPECT_TRUE(SameCoord(console.cursor, {9, 3}));
  EXPECT_FALSE(PendingScroll());
}

}  // namespace
}  // namespace tidy::testing
