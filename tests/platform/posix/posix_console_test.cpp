/*
 * Checks the terminal layer in two halves: first the codec functions, which turn bytes, colours,
 * keys and modes into each other without a terminal, then the console calls of PosixWinApi on a
 * pseudo-terminal. In the second half the test writes keys and replies to the master side and
 * compares what the layer sent back, byte by byte. Echo has to be off before anything is sent, or
 * the terminal's own echo mixes with the layer's output; a read of zero keys does that. The layer
 * remembers the settings, cursor and unread keys it found, so each test needs a fresh PosixWinApi
 * and ends with RestoreConsole. Work that needs another session or a deadly signal runs in a
 * forked child.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/posix_win_api.h"
#include "platform/posix/terminal_codec.h"
#include "support/wait_for.h"

namespace tidy::win {
namespace {

// ---- The pure half: glyphs, escape sequences, keys, modes ----

TEST(TerminalCodec, BytesAreDrawnAsTheirCodePage437Glyphs) {
  struct Case {
    unsigned char byte;
    std::string utf8;
  };
  // Control bytes are drawn, not obeyed: 10 becomes a glyph instead of a new line and 27 an arrow
  // instead of the start of a sequence. Byte 0 looks like a space, while 255 is a no-break space
  // and so differs from 32.
  const Case cases[] = {
      {'A', "A"},       {0, " "},         {7, "\u2022"},    {8, "\u25D8"},
      {10, "\u25D9"},   {13, "\u266A"},   {27, "\u2190"},   {127, "\u2302"},
      {0x82, "\u00E9"}, {0x9E, "\u20A7"}, {0xB3, "\u2502"}, {0xDB, "\u2588"},
      {0xE1, "\u00DF"}, {0xFB, "\u221A"}, {0xFF, "\u00A0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437Glyph(c.byte), c.utf8) << int(c.byte);

  // Every byte but 0 has a glyph of its own, and each high byte reads back.
  std::set<std::string_view> seen;
  for (int b = 1; b < 256; ++b) {
    // insert() reports false for a glyph already seen. The set holds views, so the glyphs must
    // live in storage that outlasts the call.
    EXPECT_TRUE(seen.insert(Cp437Glyph(static_cast<unsigned char>(b))).second) << b;
  }
  for (int b = 128; b < 256; ++b) {
    const std::string_view glyph = Cp437Glyph(static_cast<unsigned char>(b));
    unsigned char back = 0;
    // The result is the number of UTF-8 bytes used: 0x82 is drawn as two bytes, so reading it back
    // gives 2 and puts 0x82 into `back`.
    EXPECT_EQ(Utf8ToCp437(glyph, back), static_cast<int>(glyph.size())) << b;
    EXPECT_EQ(back, b);
  }
}

// The low four bits are the foreground, the high four the background. Console colours count blue
// as 1 and red as 4, ANSI the other way round, and the bit 8 moves 30 to 90 and 40 to 100. So 0x1E
// has foreground 14, which is 8 plus red and green, giving 93, and background 1, blue, giving 44.
TEST(TerminalCodec, AttributesBecomeAnsiColours) {
  struct Case {
    WORD attribute;
    const char* sequence;
  };
  const Case cases[] = {
      {0x07, "\x1b[0;37;40m"},  {0x1E, "\x1b[0;93;44m"}, {0x0C, "\x1b[0;91;40m"},
      {0x70, "\x1b[0;30;47m"}, {0x9F, "\x1b[0;97;104m"}, {0x21, "\x1b[0;34;42m"},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributeSequence(c.attribute), c.sequence);
}

TEST(TerminalCodec, DrawingSavesTheCursorAndColoursAndPutsThemBack) {
  const CharInfo line_end[] = {{'A', 0, 7}, {'\n', 0, 7}};
  // The literals are split after \x1b because a hex escape would take the 7 or 8 that follows as
  // another digit. Row and column count from 1 here, and the line feed cell comes out as its
  // glyph.
  EXPECT_EQ(DrawCellsSequence(3, 5, line_end, 2),
            "\x1b" "7\x1b[3;5H\x1b[0;37;40mA\u25D9\x1b" "8");
  // A colour sequence is sent when the attribute changes, not for each cell: b and c share one.
  const CharInfo mixed[] = {{'a', 0, 7}, {'b', 0, 0x1E}, {'c', 0, 0x1E}};
  EXPECT_EQ(DrawCellsSequence(1, 1, mixed, 3),
            "\x1b" "7\x1b[1;1H\x1b[0;37;40ma\x1b[0;93;44mbc\x1b" "8");
  EXPECT_EQ(ScrollUpSequence(1, 7), "\x1b" "7\x1b[0;37;40m\x1b[1S\x1b" "8");
  EXPECT_EQ(MoveCursorSequence(4, 12), "\x1b[4;12H");
}

TEST(TerminalCodec, CursorReportsAreTakenOutOfTheBytesAround) {
  struct Case {
    std::string bytes;
    bool found;
    int row, column;
    std::string left;
  };
  // A report needs exactly two numbers, both there and the row not 0, before its R. Anything else
  // stays in the bytes untouched, as it may be a key or the start of a report still arriving. A
  // spoilt report does not end the search: in the last case the good one behind it is found.
  const Case cases[] = {
      {"ab\x1b[12;40Rcd", true, 12, 40, "abcd"},
      {"\x1b[A\x1b[3;7R", true, 3, 7, "\x1b[A"},
      {"\x1b[12;", false, 0, 0, "\x1b[12;"},
      {"\x1b[;5R", false, 0, 0, "\x1b[;5R"},
      {"\x1b[1;5A", false, 0, 0, "\x1b[1;5A"},
      {"\x1b[0;5R", false, 0, 0, "\x1b[0;5R"},
      {"\x1b[1;1;1R", false, 0, 0, "\x1b[1;1;1R"},
      {"\x1b[12345678901234567890;1R", false, 0, 0, "\x1b[12345678901234567890;1R"},
      {"garbage\x1b[R\x1b[2;3R", true, 2, 3, "garbage\x1b[R"},
  };
  for (const Case& c : cases) {
    // A copy, since the function cuts the report out of the string it is given.
    std::string bytes = c.bytes;
    int row = 0, column = 0;
    EXPECT_EQ(TakeCursorReport(bytes, row, column), c.found) << c.bytes;
    EXPECT_EQ(bytes, c.left);
    if (c.found) {
      EXPECT_EQ(row, c.row);
      EXPECT_EQ(column, c.column);
    }
  }
}

TEST(TerminalCodec, CursorModeReportsSayWhetherTheCursorIsVisible) {
  struct Case {
    std::string bytes;
    bool found, visible;
    std::string left;
  };
  // The digit after the semicolon is the state: 1 is visible, 2 and 4 hidden. With 0 the terminal
  // does not know the mode, so the reply is removed but nothing is found. Unfinished replies and
  // those for other modes stay.
  const Case cases[] = {
      {"a\x1b[?25;1$yb", true, true, "ab"},   {"\x1b[?25;2$y", true, false, ""},
      {"\x1b[?25;4$y", true, false, ""},      {"\x1b[?25;0$y", false, false, ""},
      {"\x1b[?25;1$", false, false, "\x1b[?25;1$"}, {"\x1b[?12;1$y", false, false, "\x1b[?12;1$y"},
  };
  for (const Case& c : cases) {
    std::string bytes = c.bytes;
    // Starts as the opposite of what is expected, so a value that was never set fails.
    bool visible = !c.visible;
    EXPECT_EQ(TakeCursorModeReport(bytes, visible), c.found) << c.bytes;
    EXPECT_EQ(bytes, c.left);
    if (c.found) {
      EXPECT_EQ(visible, c.visible) << c.bytes;
    }
  }
}

TEST(TerminalCodec, TerminalBytesDecodeAsKeysOfAUsKeyboard) {
  struct Case {
    std::string bytes;
    // Whether the bytes may be the beginning of something longer. It decides between waiting and
    // taking them as they are.
    bool more_may_follow;
    // Bytes taken from the front; 0 means that no key can be told yet.
    std::size_t used;
    unsigned char c;
    WORD scan;
    DWORD state;
  };
  constexpr DWORD kCtrl = LEFT_CTRL_PRESSED;
  constexpr DWORD kAlt = LEFT_ALT_PRESSED;
  // The same bytes can mean two things: a lone ESC is not decoded while more may follow, and is
  // the Esc key once nothing does; "\x1b[" then becomes Alt and the bracket. Backspace is 127,
  // while 8 is Ctrl+H, so their scan codes differ. A character outside the code page arrives as a
  // question mark. A sequence that names no key is used up whole with character and scan code 0,
  // so its tail is not taken for typing.
  const Case cases[] = {
      {"ab", true, 1, 'a', 30, 0},
      {"A", true, 1, 'A', 30, SHIFT_PRESSED},
      {"!", true, 1, '!', 2, SHIFT_PRESSED},
      {"/", true, 1, '/', 53, 0},
      {"?", true, 1, '?', 53, SHIFT_PRESSED},
      {" ", true, 1, ' ', 57, 0},
      {"\r", true, 1, 13, 28, 0},
      {"\n", true, 1, 13, 28, 0},  // an Enter the terminal turned into LF
      {"\x7f", true, 1, 8, 14, 0},
      {"\b", true, 1, 8, 35, kCtrl},
      {"\x03", true, 1, 3, 46, kCtrl},
      {"\t", true, 1, 9, 23, kCtrl},
      {"\x1c", true, 1, 28, 43, kCtrl},
      {"\x1b[A", true, 3, 0, 72, ENHANCED_KEY},
      {"\x1b[1;5C", true, 6, 0, 77, ENHANCED_KEY},
      {"\x1b[3~", true, 4, 0, 83, ENHANCED_KEY},
      {"\x1b[15~", true, 5, 0, 63, 0},
      {"\x1bOP", true, 3, 0, 59, 0},
      {"\x1b[[A", true, 4, 0, 59, 0},
      {"\x1bx", true, 2, 'x', 45, kAlt},
      {"\x1bY", true, 2, 'Y', 21, kAlt | SHIFT_PRESSED},
      {"\x1b", false, 1, 27, 1, 0},
      {"\x1b\x1b", true, 1, 27, 1, 0},
      {"\x1b", true, 0, 0, 0, 0},
      {"\x1b[1;", true, 0, 0, 0, 0},
      {"\x1b[", false, 2, '[', 26, kAlt},
      {"\xc3\xa9", true, 2, 0x82, 0, 0},
      {"\xc3", true, 0, 0, 0, 0},
      {"\xe2\x82\xac", true, 3, '?', 53, SHIFT_PRESSED},  // the euro sign: none in the code page
      {"\xe4\xb8\xad", true, 3, '?', 53, SHIFT_PRESSED},  // CJK
      {"\xf0\x9f\x98\x80", true, 4, '?', 53, SHIFT_PRESSED},  // an emoji
      {"\xe2\x8c\x82", true, 3, 127, 0, 0},  // the house glyph
      {"\x1b[-5;3Rx", true, 7, 0, 0, 0},  // spoilt, but to its final byte
      {"\x1b[3;1", false, 5, 0, 0, 0},  // cut short
      // A number far too long for any key (it must not overflow on the way).
      {"\x1b[12345678901234567890~", true, 23, 0, 0, 0},
      {"\xe9", false, 1, 0xe9, 0, 0},      // not UTF-8: the byte as it came
      {"\xff", true, 1, 0xff, 0, 0},
  };
  for (const Case& c : cases) {
    KeyEventRecord key;
    const std::size_t used = DecodeKey(c.bytes, c.more_may_follow, key);
    ASSERT_EQ(used, c.used) << "bytes \"" << c.bytes << "\"";
    // No key was made, so the record holds nothing to compare.
    if (used == 0) continue;
    EXPECT_EQ(key.bKeyDown, kTrue);
    EXPECT_EQ(static_cast<unsigned char>(key.AsciiChar), c.c) << c.bytes;
    EXPECT_EQ(key.wVirtualScanCode, c.scan) << c.bytes;
    EXPECT_EQ(key.dwControlKeyState, c.state) << c.bytes;
  }
}

// Capitals are reported through Shift instead. Each byte is tried alone and behind ESC, with
// nothing to follow, so that incomplete input is decoded and not put off.
TEST(TerminalCodec, NoKeyEverReportsCapsLock) {
  for (int b = 0; b < 256; ++b) {
    const char alone[] = {char(b)};
    const char after_escape[] = {'\x1b', char(b)};
    // The lengths are given because the arrays have no terminator and one of the bytes is NUL.
    for (const std::string_view bytes :
         {std::string_view(alone, 1), std::string_view(after_escape, 2)}) {
      KeyEventRecord key;
      if (DecodeKey(bytes, false, key) == 0) continue;
      EXPECT_EQ(key.dwControlKeyState & CAPSLOCK_ON, 0u) << b;
    }
  }
}

TEST(TerminalCodec, InputModesStandForTermiosFlags) {
  termios cooked{};
  cooked.c_lflag = ISIG | ICANON | ECHO | IEXTEN;
  cooked.c_iflag = ICRNL | IXON;
  // A value that neither conversion below sets, so a change shows.
  cooked.c_cc[VMIN] = 9;

  const termios raw = WithInputMode(cooked, 0);
  EXPECT_EQ(raw.c_lflag & (ISIG | ICANON | ECHO), 0u);
  EXPECT_NE(raw.c_lflag & IEXTEN, 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 1);
  // The mode bits 1, 2 and 4 stand for ISIG, ICANON and ECHO. Each one alone, none and all three
  // must survive the way into termios and back.
  for (const DWORD mode : {0u, 1u, 2u, 4u, 7u}) {
    EXPECT_EQ(InputModeOf(WithInputMode(cooked, mode)), mode);
  }

  const termios reading = ReadingSettings(cooked);
  EXPECT_EQ(reading.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(reading.c_iflag & ICRNL, 0u);
  EXPECT_NE(reading.c_lflag & ISIG, 0u);  // signals as the input mode has them
  EXPECT_EQ(reading.c_iflag & IXON, 0u);  // Ctrl+S is a key
  // With 0 a read may come back empty, so the reader can notice that nothing more follows; the raw
  // mode above waits for one byte.
  EXPECT_EQ(reading.c_cc[VMIN], 0);
}

// ---- The terminal calls, on a pseudo-terminal ----

// A pseudo-terminal of 24 rows and 80 columns: the test plays the terminal on
// the master side; the slave is opened read-write as a screen and read-only as
// a keyboard, as standard output and "CONIN$" would be.
class Pty {
 public:
  // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test program.
  // An early return leaves screen and keyboard at -1, which Ok() reports.
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
    name = ::ptsname(master);
    screen = ::open(name.c_str(), O_RDWR | O_NOCTTY);
    keyboard = ::open(name.c_str(), O_RDONLY | O_NOCTTY);
    // The size is set by hand because a new pseudo-terminal has none, and the tests count on rows
    // 0 to 23 and columns 0 to 79.
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    ::ioctl(master, TIOCSWINSZ, &size);
  }
  ~Pty() {
    for (const int fd : {keyboard, screen, master}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool Ok() const { return master >= 0 && screen >= 0 && keyboard >= 0; }

  // The bytes arrive at the slave as if typed, so whether they are echoed or turned into signals
  // depends on the settings at that moment.
  void Send(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program sent to the terminal so far.
  std::string Received() const { return testing::ReadUntilQuiet(master, 50); }
  // Settings belong to the terminal, not to a descriptor, so this also shows changes made through
  // `screen` or by a child process.
  termios Settings() const {
    termios settings{};
    ::tcgetattr(keyboard, &settings);
    return settings;
  }

  int master = -1;
  int screen = -1;
  int keyboard = -1;
  std::string name;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty.Ok()) << "no pseudo-terminal: " << std::strerror(errno); }
  void TearDown() override { api.RestoreConsole(); }

  // Up to `length` keys; a read of none switches the terminal for reading
  // and returns at once.
  std::vector<InputRecord> Keys(HANDLE handle, DWORD length = 16) {
    // At least one element, so that a read of no keys still passes a valid pointer.
    std::vector<InputRecord> records(std::max<DWORD>(length, 1));
    // Must be overwritten by the call; a count left alone would show as 99 records.
    DWORD read = 99;
    const BOOL ok = api.ReadConsoleInputA(handle, records.data(), length, &read);
    EXPECT_EQ(ok, kTrue);
    records.resize(read);
    return records;
  }

  // The screen as the layer first finds it, the terminal answering `replies`.
  ScreenBufferInfo FirstLook(const std::string& replies) {
    Keys(pty.keyboard, 0);  // the terminal as it is while keys are read: no echo
    // The replies wait in the input before the question is asked, so the outcome does not depend
    // on timing.
    pty.Send(replies);
    ScreenBufferInfo info{};
    EXPECT_EQ(api.GetConsoleScreenBufferInfo(pty.screen, &info), kTrue);
    return info;
  }

  Pty pty;
  PosixWinApi api;
};

// Keys without a character add a NUL, so the string has one char for each record.
std::string Chars(const std::vector<InputRecord>& records) {
  std::string chars;
  for (const InputRecord& record : records) {
    EXPECT_EQ(record.EventType, KEY_EVENT);
    chars += record.KeyEvent.AsciiChar;
  }
  return chars;
}

TEST_F(TerminalTest, ConsoleCallsFailOnAnythingButATerminalAndWriteNothing) {
  char path[] = "/tmp/tidy_console_XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);

  // A file, a pipe and no handle at all: the calls must find out that these are no terminals
  // before they write a single byte.
  for (const HANDLE handle : {HANDLE{file}, HANDLE{pipe_ends[1]}, INVALID_HANDLE_VALUE}) {
    DWORD mode = 0;
    ScreenBufferInfo info;
    CursorInfo cursor{25, kTrue};
    const CharInfo cell{'x', 0, 7};
    SmallRect region{0, 0, 0, 0};
    const SmallRect scroll{0, 1, 79, 23};
    InputRecord record;
    DWORD read = 0;
    // Cleared on each round, so the code checked below cannot be left over from the handle before.
    api.SetLastError(0);
    EXPECT_EQ(api.GetConsoleMode(handle, &mode), kFalse);
    EXPECT_EQ(api.GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(api.SetConsoleMode(handle, 0), kFalse);
    EXPECT_EQ(api.GetConsoleScreenBufferInfo(handle, &info), kFalse);
    EXPECT_EQ(api.WriteConsoleOutputA(handle, &cell, {1, 1}, {0, 0}, &region), kFalse);
    EXPECT_EQ(api.ScrollConsoleScreenBufferA(handle, &scroll, nullptr, {0, 0}, &cell), kFalse);
    EXPECT_EQ(api.SetConsoleCursorPosition(handle, {0, 0}), kFalse);
    EXPECT_EQ(api.GetConsoleCursorInfo(handle, &cursor), kFalse);
    EXPECT_EQ(api.SetConsoleCursorInfo(handle, &cursor), kFalse);
    EXPECT_EQ(api.ReadConsoleInputA(handle, &record, 1, &read), kFalse);
  }
  struct stat info;
  ASSERT_EQ(::fstat(file, &info), 0);
  EXPECT_EQ(info.st_size, 0);
  // The pipe is polled while its write end is still open; after closing it, poll would report the
  // hang-up and no longer return 0.
  pollfd wait{pipe_ends[0], POLLIN, 0};
  EXPECT_EQ(::poll(&wait, 1, 0), 0);
  for (const int fd : {file, pipe_ends[0], pipe_ends[1]}) ::close(fd);

  DWORD mode = 0;
  EXPECT_EQ(api.GetConsoleMode(pty.screen, &mode), kTrue);
  EXPECT_EQ(mode, ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
}

TEST_F(TerminalTest, InputModeZeroIsRawAndRestoreConsolePutsTheSettingsBack) {
  const termios before = pty.Settings();
  // The comparison at the end proves something only if the terminal starts with the three flags
  // that mode 0 takes away.
  ASSERT_EQ(before.c_lflag & (ISIG | ICANON | ECHO), tcflag_t(ISIG | ICANON | ECHO));

  EXPECT_EQ(api.SetConsoleMode(pty.screen, 3), kTrue);  // output: nothing to change
  EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);
  EXPECT_EQ(api.SetConsoleMode(pty.keyboard, 0), kTrue);
  EXPECT_EQ(pty.Settings().c_lflag & (ISIG | ICANON | ECHO), 0u);
  DWORD mode = 99;
  EXPECT_EQ(api.GetConsoleMode(pty.keyboard, &mode), kTrue);
  EXPECT_EQ(mode, 0u);
  Keys(pty.keyboard, 0);  // reading changes the input flags too

  api.RestoreConsole();

  const termios after = pty.Settings();
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST_F(TerminalTest, TheScreenBufferIsTheScreenWithTheReportedCursor) {
  // The user typed k before the terminal answered the question for the cursor.
  pty.Send("k\x1b[5;10R");
  ScreenBufferInfo info;

  ASSERT_EQ(api.GetConsoleScreenBufferInfo(pty.screen, &info), kTrue);

  EXPECT_EQ(info.dwSize.X, 80);
  EXPECT_EQ(info.dwSize.Y, 24);
  // Terminal reports count from 1 and the console from 0, so row 5, column 10 becomes Y 4, X 9.
  EXPECT_EQ(info.dwCursorPosition.X, 9);
  EXPECT_EQ(info.dwCursorPosition.Y, 4);
  // Searched for, not compared whole: the bytes were sent before echo was off, so their echo may
  // be in there too.
  EXPECT_NE(pty.Received().find("\x1b[6n"), std::string::npos);
  EXPECT_EQ(Chars(Keys(pty.keyboard)), "k");
}

TEST_F(TerminalTest, WithoutACursorReportTheScreenStartsOnANewLastRow) {
  ScreenBufferInfo info = FirstLook("garbage");
  EXPECT_EQ(info.dwCursorPosition.X, 0);
  // With the position unknown, the layer starts a new line and takes that as the last row, index
  // 23, at column 0.
  EXPECT_EQ(info.dwCursorPosition.Y, 23);
  EXPECT_EQ(pty.Received(), "\x1b[?25$p\x1b[6n\r\r\n");  // the pty adds a CR to LF

  // Drawn and moved from where the cursor is, not at rows it cannot know.
  const CharInfo cells[] = {{'h', 0, 7}, {'i', 0, 7}};
  // The region is on the row the cursor is taken to be on, so a carriage return and two steps
  // right reach column 2 without moving up or down.
  SmallRect region{2, 23, 3, 23};
  EXPECT_EQ(api.WriteConsoleOutputA(pty.screen, cells, {2, 1}, {0, 0}, &region), kTrue);
  EXPECT_EQ(pty.Received(), "\x1b" "7\r\x1b[2C" + CellsSequence(cells, 2) + "\x1b" "8");
  EXPECT_EQ(api.SetConsoleCursorPosition(pty.screen, {79, 22}), kTrue);
  // From row 23 to row 22 is one step up, then 79 to the right from the left edge.
  EXPECT_EQ(pty.Received(), "\r\x1b[1A\x1b[79C");
  // Scrolling is a new line: it moves the screen only where the cursor is
  // really on the last row.
  const SmallRect whole{0, 1, 79, 23};
  EXPECT_EQ(api.ScrollConsoleScreenBufferA(pty.screen, &whole, nullptr, {0, 0}, &cells[0]), kTrue);
  // The new line is followed by the way back to column 79; the remembered position stays at row
  // 22, as the next query shows.
  EXPECT_EQ(pty.Received(), "\r\r\n\r\x1b[79C");
  // Not asked again; what came instead of a report is keys.
  EXPECT_EQ(api.GetConsoleScreenBufferInfo(pty.screen, &info), kTrue);
  EXPECT_EQ(info.dwCursorPosition.X, 79);
  EXPECT_EQ(info.dwCursorPosition.Y, 22);
  EXPECT_EQ(pty.Received(), "");
  EXPECT_EQ(Chars(Keys(pty.keyboard)), "garbage");
}

TEST(TerminalScreen, ACursorPastTheRightEdgeStartsOnTheNextRow) {
  // Terminals report a wrap owed at the edge as the last column or one past it.
  for (const std::string report : {"\x1b[24;80R", "\x1b[24;81R", "\x1b[5;81R"}) {
    SCOPED_TRACE(report.substr(1));
    // The cursor is asked for once per PosixWinApi, so each report needs a terminal and a layer of
    // its own.
    Pty pty;
    ASSERT_TRUE(pty.Ok());
    PosixWinApi api;
    DWORD read = 0;
    InputRecord record;
    api.ReadConsoleInputA(pty.keyboard, &record, 0, &read);  // no echo from here on
    pty.Send(report);
    ScreenBufferInfo info;
    ASSERT_EQ(api.GetConsoleScreenBufferInfo(pty.screen, &info), kTrue);
    EXPECT_EQ(info.dwCursorPosition.X, 0);
    // On the last row the terminal scrolled for the new line.
    EXPECT_EQ(info.dwCursorPosition.Y, report == "\x1b[5;81R" ? 5 : 23);
    EXPECT_EQ(pty.Received(), "\x1b[?25$p\x1b[6n\r\r\n");
    api.RestoreConsole();
  }
}

TEST_F(TerminalTest, TheModeFoundPutsBackExactlyTheSettingsFound) {
  termios odd = pty.Settings();
  odd.c_iflag |= IXON | ICRNL;
  odd.c_cc[VMIN] = 5;
  ASSERT_EQ(::tcsetattr(pty.keyboard, TCSANOW, &odd), 0);
  // Read back instead of using `odd`, because tcsetattr succeeds even when it could apply just a
  // part of the request.
  const termios before = pty.Settings();

  FirstLook("\x1b[3;1R");
  const termios asking = pty.Settings();
  EXPECT_EQ(asking.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(asking.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_NE(asking.c_lflag & ISIG, 0u);
  // Switching for the keys is the layer's own: the mode is still the one found.
  DWORD found = 0;
  ASSERT_EQ(api.GetConsoleMode(pty.keyboard, &found), kTrue);
  // The answer comes from what was found, not from the terminal as it is now, where line input and
  // echo are off.
  EXPECT_EQ(found, ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  ASSERT_EQ(api.SetConsoleMode(pty.keyboard, ENABLE_PROCESSED_INPUT), kTrue);
  EXPECT_NE(pty.Settings().c_lflag & ISIG, 0u);

  // The mode has no bits for IXON, ICRNL or VMIN. They come back because the found mode stands for
  // the saved settings as a whole.
  ASSERT_EQ(api.SetConsoleMode(pty.keyboard, found), kTrue);
  const termios after = pty.Settings();
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST_F(TerminalTest, AHiddenCursorIsReportedAndLeftHidden) {
  FirstLook("\x1b[?25;2$y\x1b[1;1R");
  CursorInfo cursor{};
  ASSERT_EQ(api.GetConsoleCursorInfo(pty.screen, &cursor), kTrue);
  EXPECT_EQ(cursor.bVisible, kFalse);
  // Drops the questions for the cursor, so the next comparison sees nothing but the change.
  pty.Received();
  const CursorInfo shown{25, kTrue};
  ASSERT_EQ(api.SetConsoleCursorInfo(pty.screen, &shown), kTrue);
  EXPECT_EQ(pty.Received(), "\x1b[?25h");
  api.RestoreConsole();  // an interrupted question: hidden again
  // Nothing was drawn, so no colour reset is sent, just the cursor's old state.
  EXPECT_EQ(pty.Received(), "\x1b[?25l");
}

TEST_F(TerminalTest, KeysArriveDecodedInOrderWithoutEcho) {
  // Without ISIG the \x03 sent below arrives as a key; with it the terminal would turn it into an
  // interrupt.
  ASSERT_EQ(api.SetConsoleMode(pty.keyboard, 0), kTrue);
  EXPECT_TRUE(Keys(pty.keyboard, 0).empty());
  pty.Send("y\r\x7f\x1b[A\x03");

  // The buffer takes two of the five keys. The rest must wait for the next call, although the
  // layer may have read their bytes already.
  const std::vector<InputRecord> first = Keys(pty.keyboard, 2);
  EXPECT_EQ(Chars(first), "y\r");
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].KeyEvent.wVirtualScanCode, 28);
  const std::vector<InputRecord> rest = Keys(pty.keyboard);
  ASSERT_EQ(rest.size(), 3u);
  // The arrow key has no character, so the expected string holds a NUL and needs its length.
  EXPECT_EQ(Chars(rest), std::string("\b\0\x03", 3));
  EXPECT_EQ(rest[0].KeyEvent.wVirtualScanCode, 14);
  EXPECT_EQ(rest[1].KeyEvent.wVirtualScanCode, 72);
  EXPECT_EQ(pty.Received(), "");  // nothing echoed
}

TEST_F(TerminalTest, ALoneEscapeIsTheEscKey) {
  Keys(pty.keyboard, 0);
  pty.Send("\x1b");
  // An ESC may also begin a sequence, so the key comes out only after the layer has found that
  // nothing follows it.
  const std::vector<InputRecord> keys = Keys(pty.keyboard);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].KeyEvent.AsciiChar, 27);
  EXPECT_EQ(keys[0].KeyEvent.wVirtualScanCode, 1);
}

TEST_F(TerminalTest, DrawingMovingScrollingAndTheCursorShape) {
  FirstLook("\x1b[?25;1$y\x1b[1;1R");
  EXPECT_EQ(pty.Received(), "\x1b[?25$p\x1b[6n");
  const CharInfo cells[] = {{'h', 0, 7}, {'i', 0, 7}, {'!', 0, 7}, {'?', 0, 7}};
  SmallRect region{3, 2, 4, 2};
  EXPECT_EQ(api.WriteConsoleOutputA(pty.screen, cells, {2, 1}, {0, 0}, &region), kTrue);
  // Left 3 and top 2, counted from 0, are column 4 and row 3 for the terminal.
  EXPECT_EQ(pty.Received(), DrawCellsSequence(3, 4, cells, 2));

  // Columns 78 to 81 are asked for and the screen ends at 79: two of the four cells are drawn, and
  // the region is cut down to what was written.
  SmallRect past_the_edge{78, 0, 81, 0};
  EXPECT_EQ(api.WriteConsoleOutputA(pty.screen, cells, {4, 1}, {0, 0}, &past_the_edge), kTrue);
  EXPECT_EQ(pty.Received(), DrawCellsSequence(1, 79, cells, 2));
  EXPECT_EQ(past_the_edge.Right, 79);

  EXPECT_EQ(api.SetConsoleCursorPosition(pty.screen, {5, 1}), kTrue);
  EXPECT_EQ(pty.Received(), "\x1b[2;6H");
  EXPECT_EQ(api.SetConsoleCursorPosition(pty.screen, {80, 0}), kFalse);

  const CharInfo blank{' ', 0, 7};
  // Rows 1 to 23 over the full width, moved to row 0, are a scroll by one row, which the terminal
  // has a sequence for.
  const SmallRect whole{0, 1, 79, 23};
  EXPECT_EQ(api.ScrollConsoleScreenBufferA(pty.screen, &whole, nullptr, {0, 0}, &blank), kTrue);
  EXPECT_EQ(pty.Received(), ScrollUpSequence(1, 7));
  // Columns 0 to 40 alone cannot be scrolled that way, so the call is refused and sends nothing.
  const SmallRect part{0, 1, 40, 23};
  EXPECT_EQ(api.ScrollConsoleScreenBufferA(pty.screen, &part, nullptr, {0, 0}, &blank), kFalse);
  EXPECT_EQ(api.GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(pty.Received(), "");

  CursorInfo cursor{};
  EXPECT_EQ(api.GetConsoleCursorInfo(pty.screen, &cursor), kTrue);
  EXPECT_EQ(cursor.dwSize, 25u);
  EXPECT_EQ(cursor.bVisible, kTrue);
  const CursorInfo hidden{25, kFalse};
  EXPECT_EQ(api.SetConsoleCursorInfo(pty.screen, &hidden), kTrue);
  EXPECT_EQ(pty.Received(), "\x1b[?25l");
  EXPECT_EQ(api.GetConsoleCursorInfo(pty.screen, &cursor), kTrue);
  EXPECT_EQ(cursor.bVisible, kFalse);

  api.RestoreConsole();
  // Cells were drawn and the cursor was hidden, so both are undone: colours first, then the cursor
  // as it was found.
  EXPECT_EQ(pty.Received(), "\x1b[0m\x1b[?25h");
  EXPECT_EQ(api.GetConsoleCursorInfo(pty.screen, &cursor), kTrue);
  EXPECT_EQ(cursor.bVisible, kTrue);
}

TEST_F(TerminalTest, ASignalThatEndsTheProcessRestoresTheTerminalFirst) {
  const termios before = pty.Settings();
  // Signals whose default action ends the process. The child must put the terminal back and still
  // die of the same signal, so that its parent sees the true cause.
  for (const int signal_number : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                                  SIGPROF, SIGPIPE, SIGRTMIN + 1}) {
    SCOPED_TRACE(signal_number);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child makes a layer of its own, which finds the terminal in its original state, and
      // changes both settings and cursor so that there is something to restore.
      PosixWinApi own;
      const CursorInfo hidden{25, kFalse};
      own.SetConsoleMode(pty.keyboard, 0);
      own.SetConsoleCursorInfo(pty.screen, &hidden);
      (void)!::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    char byte;
    // Waits until the child has made its changes; a signal sent earlier would find nothing to
    // restore.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_EQ(pty.Settings().c_lflag & ICANON, 0u);

    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);

    // A handler that restored the terminal and then called exit would fail here.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(pty.Settings().c_lflag, before.c_lflag);
    EXPECT_EQ(pty.Settings().c_iflag, before.c_iflag);
    EXPECT_EQ(pty.Received(), "\x1b[?25l\x1b[?25h");
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

// Runs `body` in a child in a session of its own and gives its exit code.
int InNewSession(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // setsid leaves the child without a controlling terminal. _exit ends it without running the exit
  // handlers and buffers copied from the test program.
  if (child == 0) {
    ::setsid();
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 100 stands for a child that did not exit by itself; the bodies return small codes that name
  // the step that failed.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(TerminalTest, ConinIsTheControllingTerminal) {
  const std::string name = pty.name;
  EXPECT_EQ(InNewSession([&name] {
              const int terminal = ::open(name.c_str(), O_RDWR);  // becomes the controlling one
              if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return 1;
              PosixWinApi own;
              const HANDLE input = own.CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, 0);
              if (input == INVALID_HANDLE_VALUE) return 2;
              DWORD mode = 0;
              if (own.GetConsoleMode(input, &mode) == kFalse) return 3;
              if (own.CloseHandle(input) == kFalse) return 4;
              return 0;
            }),
            0);
  // A new session that opens no terminal has none to control it, so "CONIN$" must fail instead of
  // falling back on another input.
  EXPECT_EQ(InNewSession([] {
              PosixWinApi own;
              const HANDLE input = own.CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, 0);
              return input == INVALID_HANDLE_VALUE ? 0 : 1;
            }),
            0);
}

// "CONIN$" is /dev/tty, a device of its own: keys typed while the screen's
// cursor was asked for must still reach it, in order.
TEST_F(TerminalTest, KeysTypedBeforeTheCursorReportReachConin) {
  const std::string name = pty.name;
  const int master = pty.master;
  EXPECT_EQ(InNewSession([&name, master] {
              const int terminal = ::open(name.c_str(), O_RDWR);
              if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) return 1;
              PosixWinApi own;
              const HANDLE input = own.CreateFileA("CONIN$", GENERIC_READ, FILE_SHARE_READ,
                                                   nullptr, OPEN_EXISTING, 0, 0);
              if (input == INVALID_HANDLE_VALUE) return 2;
              // The report for row 5, column 10 sits in the middle of the typing: "ye" comes
              // before it, "s" and Enter after it.
              const std::string typed = "ye\x1b[5;10Rs\r";
              if (::write(master, typed.data(), typed.size()) != ssize_t(typed.size())) return 3;
              ScreenBufferInfo info;
              // The question goes through `terminal` while the keys are read through `input`, so
              // keys set aside by one handle have to be given out by the other.
              if (own.GetConsoleScreenBufferInfo(terminal, &info) == kFalse) return 4;
              if (info.dwCursorPosition.X != 9 || info.dwCursorPosition.Y != 4) return 5;
              std::string keys;
              // One key at a time, so a key that is lost or out of order cannot hide behind a full
              // buffer.
              while (keys.size() < 4) {
                InputRecord record;
                DWORD read = 0;
                if (own.ReadConsoleInputA(input, &record, 1, &read) == kFalse) return 6;
                keys += record.KeyEvent.AsciiChar;
              }
              return keys == "yes\r" ? 0 : 7;
            }),
            0);
}

}  // namespace
}  // namespace tidy::win
