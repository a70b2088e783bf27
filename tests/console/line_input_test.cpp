/*
 * Queues key events on an in-memory console, then checks what ConsoleReadLine returns, what it
 * echoes, and the input mode and cursor it leaves behind. WaitKeyByte, which turns key events into
 * one byte, is also called directly. Open has to come first, because it creates the console and
 * sets the handles, and the keys are queued before the read starts.
 */
#include "console/line_input.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/on_console.h"

namespace tidy::testing {
namespace {

bool SameCoord(Coord a, Coord b) { return a.X == b.X && a.Y == b.Y; }

// typed ends with a single Enter, so the one event left over can be checked exactly.
struct LineCase {
  const char* name;
  std::string typed;   // each byte a key-down and a key-up
  std::string result;  // also what must stand after the question
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ReadLineTest : public OnConsole, public ::testing::WithParamInterface<LineCase> {};

// In "ab\b\b\bc" the third backspace finds nothing to erase, so the row must read "Q?c" and
// blanks: the question is out of reach of editing.
TEST_P(ReadLineTest, EchoesAndEditsUpToEnter) {
  const LineCase& c = GetParam();
  MemoryConsole& console = Open(20, 4);
  ConsolePrint("Q?");
  console.Type(c.typed);

  EXPECT_EQ(ConsoleReadLine(), c.result);

  const std::string shown = "Q?" + c.result;
  EXPECT_EQ(console.Row(0), shown + std::string(20 - shown.size(), ' '));
  EXPECT_TRUE(SameCoord(console.cursor, {0, 1}));
  // The line ends on Enter's key-down; its key-up stays for whoever reads next.
  ASSERT_EQ(console.input.size(), 1u);
  EXPECT_EQ(console.input.front().KeyEvent.bKeyDown, kFalse);
}

// The literal "\x03" "a" is split because a hex escape would take the letter a as a further digit
// and give one byte, 0x3A. Byte 0x7F does no editing; it is stored like a character.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    ::testing::Values(LineCase{"Y", "y\r", "y"}, LineCase{"CapitalY", "Y\r", "Y"},
                      LineCase{"EnterAtOnce", "\r", ""}, LineCase{"Yes", "yes\r", "yes"},
                      LineCase{"BackspacePastTheStartKeepsTheQuestion", "ab\b\b\bc\r", "c"},
                      LineCase{"ControlBytesAreIgnored", "\t\x1b\x03" "a\x01\x1a\r", "a"},
                      LineCase{"CtrlBackspaceIsStored", "\x7f\r", "\x7f"},
                      LineCase{"HighBytesAreStored", "\x82\xff\r", "\x82\xff"}),
    [](const auto& p) { return std::string(p.param.name); });

using LineInputTest = OnConsole;

// "abcd" leaves one free cell in the row of five: e fills it and f starts row 1. The first
// backspace erases f, the second goes back to column 4 of row 0 and erases e. Ctrl+H has another
// scan code, so it is the byte 8 that counts.
TEST_F(LineInputTest, BackspaceInTheFirstColumnErasesTheRowAbove) {
  MemoryConsole& console = Open(5, 4);
  ConsolePrint("abcd");
  console.Type("ef");
  console.PushKeyDown('\b', 14);
  console.PushKeyDown('\b', 35, LEFT_CTRL_PRESSED);  // Ctrl+H
  console.Type("\r");

  EXPECT_EQ(ConsoleReadLine(), "");
  EXPECT_EQ(console.Row(0), "abcd ");
  EXPECT_EQ(console.Row(1), "     ");
  EXPECT_TRUE(SameCoord(console.cursor, {0, 1}));
}

// The 10001st x is dropped, the backspace removes the 10000th and z takes its place. Had the
// dropped byte been counted, the backspace would have removed that one and z would have found the
// line full.
TEST_F(LineInputTest, BytesPastTenThousandAreDroppedButEditingGoesOn) {
  MemoryConsole& console = Open(100, 10);
  console.Type(std::string(10001, 'x') + "\bz\r");

  const ByteString line = ConsoleReadLine();

  EXPECT_EQ(line.size(), 10000u);
  EXPECT_EQ(line, std::string(9999, 'x') + "z");
}

// With Alt held, '@' gives nothing although it is no letter: it comes with scan code 16, a
// letter's key. '1' comes with scan code 2 and passes.
TEST_F(LineInputTest, OnlyKeyDownsWithABytePassAndAltLettersGiveNone) {
  MemoryConsole& console = Open(20, 4);
  console.PushEvent(MOUSE_EVENT);
  console.PushEvent(FOCUS_EVENT);
  console.PushEvent(WINDOW_BUFFER_SIZE_EVENT);
  console.PushKeyUp('x', 45);
  console.PushKeyDown(0, 42, SHIFT_PRESSED);         // Shift alone
  console.PushKeyDown(0, 72, ENHANCED_KEY);          // an arrow key
  console.PushKeyDown('a', 30, LEFT_ALT_PRESSED);    // Alt+A
  console.PushKeyDown('@', 16, RIGHT_ALT_PRESSED);   // AltGr+Q on some layouts
  console.PushKeyDown('1', 2, LEFT_ALT_PRESSED);     // Alt+1 keeps its character
  console.PushKeyDown('b', 48);
  console.PushKeyDown('\r', 28);

  EXPECT_EQ(ConsoleReadLine(), "1b");
  // Enter was pushed here without a key-up, so nothing may be left over.
  EXPECT_TRUE(console.input.empty());
}

TEST_F(LineInputTest, CapsLockCorrectionPutsSymbolKeysRight) {
  struct Case {
    char reported;
    WORD scan;
    DWORD state;
    unsigned char expected;
  };
  constexpr DWORD kCaps = CAPSLOCK_ON;
  constexpr DWORD kCapsShift = CAPSLOCK_ON | SHIFT_PRESSED;
  // With Caps Lock alone a symbol key must give its unshifted character, with Shift added its
  // shifted one. Letters stay as reported, and so does 'x' with scan code 2, which is neither
  // character of that key.
  const Case cases[] = {
      {'!', 2, kCaps, '1'},        {'1', 2, kCapsShift, '!'},   {'!', 2, kCapsShift, '!'},
      {'!', 2, 0, '!'},            {'!', 2, SHIFT_PRESSED, '!'}, {'_', 12, kCaps, '-'},
      {'"', 40, kCaps, '\''},      {'\'', 40, kCapsShift, '"'}, {'~', 41, kCaps, '`'},
      {'|', 43, kCaps, '\\'},      {'?', 53, kCaps, '/'},       {'.', 52, kCapsShift, '>'},
      {'A', 30, kCaps, 'A'},       {'a', 30, kCapsShift, 'a'},  {'x', 2, kCaps, 'x'},
      {'!', 0x0102, kCaps, '1'},  // only the low byte of the scan code counts
  };
  for (const Case& c : cases) {
    MemoryConsole& console = Open(10, 2);
    console.PushKeyDown(c.reported, c.scan, c.state);
    EXPECT_EQ(WaitKeyByte(), c.expected)
        << c.reported << " scan " << c.scan << " state " << c.state;
  }
}

TEST_F(LineInputTest, WaitKeyByteReadsWithoutPolling) {
  MemoryConsole& console = Open(10, 2);
  console.PushKeyDown(0, 72);  // a key without a byte, taken off and skipped
  console.PushKeyUp('j', 36);
  console.PushKeyDown('k', 37);

  EXPECT_EQ(WaitKeyByte(), 'k');
  // One mode is recorded per read, so three events must take exactly three reads.
  EXPECT_EQ(console.modes_at_read.size(), 3u);
  EXPECT_TRUE(console.input.empty());
}

TEST_F(LineInputTest, OnlyTheWaitForTheAnswerHasNeitherLineInputNorEcho) {
  MemoryConsole& console = Open(10, 2);
  console.input_mode = 0x1F7;
  console.Type("y\r");

  EXPECT_EQ(ConsoleReadLine(), "y");

  ASSERT_FALSE(console.modes_at_read.empty());
  for (const DWORD mode : console.modes_at_read) {
    // 0x1F7 without the line bit 2 and the echo bit 4 is 0x1F1.
    EXPECT_EQ(mode, 0x1F7u & ~(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));  // signals still on
  }
  EXPECT_EQ(console.input_mode, 0x1F7u);
}

// The queued y must not count as an answer, as no Enter followed it, and the input mode must be
// restored even though the read failed.
TEST_F(LineInputTest, AKeyboardThatGoesAwayIsARefusal) {
  MemoryConsole& console = Open(10, 2);
  console.input_mode = 0x7;
  console.Type("y");
  console.input_gone = true;

  EXPECT_EQ(ConsoleReadLine(), "");
  EXPECT_EQ(console.input_mode, 0x7u);
}

TEST_F(LineInputTest, AHiddenCursorIsShownOnlyWhileTyping) {
  MemoryConsole& console = Open(10, 2);
  SavedCursor() = CursorInfo{40, kFalse};
  console.cursor_info = SavedCursor();
  console.Type("y\r");

  EXPECT_EQ(ConsoleReadLine(), "y");

  // The first call shows the cursor and the second hides it again, both keeping the size of 40.
  // SavedCursor itself stays hidden, so it still says what to go back to.
  ASSERT_EQ(console.cursor_sets.size(), 2u);
  EXPECT_EQ(console.cursor_sets[0].dwSize, 40u);
  EXPECT_EQ(console.cursor_sets[0].bVisible, kTrue);
  EXPECT_EQ(console.cursor_sets[1].dwSize, 40u);
  EXPECT_EQ(console.cursor_sets[1].bVisible, kFalse);
  EXPECT_FALSE(CursorShownForInput());
  EXPECT_EQ(SavedCursor().bVisible, kFalse);
}

TEST_F(LineInputTest, AVisibleCursorIsLeftAlone) {
  MemoryConsole& console = Open(10, 2);
  console.Type("n\r");
  EXPECT_EQ(ConsoleReadLine(), "n");
  EXPECT_TRUE(console.cursor_sets.empty());
}

// The return comes before any effect: no read, no cursor call, and not even the new line that
// normally ends the input, so the cursor stays at {3, 0}.
TEST_F(LineInputTest, WithoutConsoleInputTheLineIsEmptyAtOnce) {
  MemoryConsole& console = Open(10, 2);
  Handles().ConsoleInput = INVALID_HANDLE_VALUE;
  SavedCursor() = CursorInfo{40, kFalse};
  console.cursor = {3, 0};

  EXPECT_EQ(ConsoleReadLine(), "");
  EXPECT_TRUE(console.modes_at_read.empty());
  EXPECT_EQ(console.writes, 0);
  EXPECT_TRUE(console.cursor_sets.empty());
  EXPECT_TRUE(SameCoord(console.cursor, {3, 0}));
}

}  // namespace
}  // namespace tidy::testing
