/*
 * Translates between a terminal's byte stream and console-style records in both directions, doing
 * no input or output itself. On the way out, cells and attributes become escape sequences, and
 * each code page 437 byte is looked up in a UTF-8 table built at compile time. On the way in,
 * DecodeKey turns the front of a buffer into one key event and returns the number of bytes used,
 * with 0 meaning that more are needed. Replies from the terminal look like keys to it, so the two
 * report functions must cut them out of the buffer first. The last functions convert between
 * console input modes and termios settings.
 */
#include "platform/posix/terminal_codec.h"

#include <array>

namespace tidy::win {

namespace {

// The character each byte of code page 437 shows.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,  // 20
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 28
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,  // 30
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 38
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,  // 40
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 48
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,  // 50
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 58
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,  // 60
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 68
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,  // 70
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,  // 78
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

struct Glyph {
  char bytes[4];
  unsigned char length;
};

// Covers values up to 0xFFFF, which is enough because the entries of kCp437 have at most four hex
// digits. For example 0x2502 becomes E2 94 82.
constexpr Glyph EncodeUtf8(char32_t c) {
  if (c < 0x80) return {{static_cast<char>(c), 0, 0, 0}, 1};
  if (c < 0x800) {
    return {{static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0, 0},
            2};
  }
  return {{static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
           static_cast<char>(0x80 | (c & 0x3F)), 0},
          3};
}

constexpr std::array<Glyph, 256> MakeGlyphs() {
  std::array<Glyph, 256> glyphs{};
  for (int i = 0; i < 256; ++i) glyphs[i] = EncodeUtf8(kCp437[i]);
  return glyphs;
}

constexpr std::array<Glyph, 256> kGlyphs = MakeGlyphs();

// Where a character sits on a US keyboard.
struct UsKey {
  // 0 means that no key is known for the character.
  unsigned char scan = 0;
  bool shift = false;
};

// Neighbouring keys in a row have consecutive scan codes, so a row needs only its first one: 'e'
// is third in the row starting at 16 and gets 18. plain and shifted must have the same length,
// since one index walks both.
constexpr std::array<UsKey, 128> MakeUsKeys() {
  struct Row {
    const char* plain;
    const char* shifted;
    unsigned char first_scan;
  };
  constexpr Row rows[] = {
      {"1234567890-=", "!@#$%^&*()_+", 2}, {"qwertyuiop[]", "QWERTYUIOP{}", 16},
      {"asdfghjkl;'`", "ASDFGHJKL:\"~", 30}, {"\\", "|", 43},
      {"zxcvbnm,./", "ZXCVBNM<>?", 44},     {" ", " ", 57},
  };
  std::array<UsKey, 128> keys{};
  for (const Row& row : rows) {
    for (int i = 0; row.plain[i] != 0; ++i) {
      const auto scan = static_cast<unsigned char>(row.first_scan + i);
      // The shifted entry is written first so that the plain one wins where both are the same
      // character. Space would otherwise be reported with Shift held.
      keys[static_cast<unsigned char>(row.shifted[i])] = {scan, true};
      keys[static_cast<unsigned char>(row.plain[i])] = {scan, false};
    }
  }
  return keys;
}

constexpr std::array<UsKey, 128> kUsKeys = MakeUsKeys();

KeyEventRecord KeyDown(unsigned char c, unsigned char scan, DWORD state) {
  KeyEventRecord key;
  key.bKeyDown = kTrue;
  key.wRepeatCount = 1;
  key.wVirtualScanCode = scan;
  key.AsciiChar = static_cast<char>(c);
  key.dwControlKeyState = state;
  return key;
}

KeyEventRecord Printable(unsigned char c, DWORD state) {
  // The mask keeps the index inside the 128 entries; the callers pass only ASCII.
  const UsKey where = kUsKeys[c & 0x7F];
  return KeyDown(c, where.scan, state | (where.shift ? SHIFT_PRESSED : 0));
}

// Ctrl with @, \, ], ^ and _ (bytes 0 and 28 to 31).
KeyEventRecord ControlSymbol(unsigned char c) {
  // Ctrl sends the symbol's code less 64, so byte 28 is '\' (scan 43, no Shift) and byte 31 is '_'
  // (scan 12, with Shift).
  const unsigned char symbol = c == 0 ? '@' : static_cast<unsigned char>(c + 64);
  const UsKey where = kUsKeys[symbol];
  return KeyDown(c, where.scan, LEFT_CTRL_PRESSED | (where.shift ? SHIFT_PRESSED : 0));
}

// The key a complete CSI or SS3 sequence stands for: no character, only
// the scan code where the key is known.
KeyEventRecord SequenceKey(std::string_view parameters, char final_byte) {
  // Only the first parameter is read. "3;5" stops at the semicolon and gives 3, so a modifier sent
  // as the second parameter is dropped and the key is reported as plain Delete.
  int number = 0;
  for (const char c : parameters) {
    if (c < '0' || c > '9') break;
    // Past five digits the number names no key; a longer run (a terminal's
    // odd reply) must not overflow.
    if (number < 100000) number = number * 10 + (c - '0');
  }
  struct Named {
    unsigned char scan;
    // Arrows, Home, End and their neighbours share scan codes with the numeric keypad; this flag
    // tells them apart.
    bool enhanced;
  };
  Named named{0, false};
  switch (final_byte) {
    case 'A': named = {72, true}; break;
    case 'B': named = {80, true}; break;
    case 'C': named = {77, true}; break;
    case 'D': named = {75, true}; break;
    case 'H': named = {71, true}; break;
    case 'F': named = {79, true}; break;
    case 'P': case 'Q': case 'R': case 'S':
      named = {static_cast<unsigned char>(59 + (final_byte - 'P')), false};
      break;
    case '~':
      switch (number) {
        case 1: case 7: named = {71, true}; break;
        case 2: named = {82, true}; break;
        case 3: named = {83, true}; break;
        case 4: case 8: named = {79, true}; break;
        case 5: named = {73, true}; break;
        case 6: named = {81, true}; break;
        // The numbers for F1 to F10 skip 16, hence two ranges: 15 gives 63 (F5) and 17 gives 64
        // (F6). F11 and F12 have scan codes that do not follow on from F10, so they are listed
        // singly.
        case 11: case 12: case 13: case 14: case 15:
          named = {static_cast<unsigned char>(59 + number - 11), false};
          break;
        case 17: case 18: case 19: case 20: case 21:
          named = {static_cast<unsigned char>(64 + number - 17), false};
          break;
        case 23: named = {87, false}; break;
        case 24: named = {88, false}; break;
        default: break;
      }
      break;
    default: break;
  }
  return KeyDown(0, named.scan, named.enhanced ? ENHANCED_KEY : 0);
}

// Expects bytes[0] to be ESC. The same bytes can be the Escape key, Alt with a key or the start of
// a sequence; while they are undecided and more_may_follow is set, it returns 0 and leaves key
// untouched.
std::size_t DecodeEscape(std::string_view bytes, bool more_may_follow, KeyEventRecord& key) {
  const KeyEventRecord escape = KeyDown(27, 1, 0);
  if (bytes.size() == 1) {
    if (more_may_follow) return 0;
    key = escape;
    return 1;
  }
  const auto second = static_cast<unsigned char>(bytes[1]);
  // ESC [ and ESC O begin sequences; left unfinished they were Alt+[ or Alt+O.
  const bool csi = second == '[';
  if (csi || second == 'O') {
    std::size_t i = 2;
    if (csi && i < bytes.size() && bytes[i] == '[') ++i;  // F1-F5 of the Linux console
    // This is 3 only after the second '[' of the Linux console form, which is how that form is
    // recognised further down.
    const std::size_t parameters = i;
    bool broken = false;
    if (csi) {
      // Parameters, then intermediates; a parameter byte after an
      // intermediate spoils the sequence, which still runs to its final byte.
      while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
      while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) {
        broken |= bytes[i] >= 0x30;
        ++i;
      }
    }
    if (i == bytes.size()) {
      if (more_may_follow) return 0;
      // Nothing came after the introducer, so it was Alt with that character and not a sequence.
      if (i == 2) {
        key = Printable(second, LEFT_ALT_PRESSED);
        return 2;
      }
      key = KeyDown(0, 0, 0);  // a sequence cut short: no key to speak of
      return i;
    }
    const auto final_byte = static_cast<unsigned char>(bytes[i]);
    // The offending byte is not counted as used. In ESC [ 1 ESC the result is 3, and the second
    // ESC starts the next key.
    if (final_byte < 0x40 || final_byte > 0x7E) {
      key = KeyDown(0, 0, 0);  // a broken sequence: drop what came so far
      return i;
    }
    if (broken) {
      key = KeyDown(0, 0, 0);
      return i + 1;
    }
    if (parameters == 3) {  // ESC [ [ A to E
      key = KeyDown(0, static_cast<unsigned char>(59 + (final_byte - 'A')), 0);
      return i + 1;
    }
    key = SequenceKey(bytes.substr(parameters, i - parameters), static_cast<char>(final_byte));
    return i + 1;
  }
  if (second >= 0x20 && second <= 0x7E) {
    key = Printable(second, LEFT_ALT_PRESSED);
    return 2;
  }
  // Only the ESC is used up, so the byte after it is decoded on its own by the next call. ESC
  // followed by CR gives Escape, then Enter.
  key = escape;
  return 1;
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

// ANSI colour numbers run red 1, green 2, blue 4; console attributes blue 1,
// green 2, red 4.
int AnsiColour(int console_colour) {
  // Red and blue swap places and green stays: blue 1 becomes 4, and red with green, 6, becomes 3.
  // The intensity bit is ignored here and handled by the caller.
  return ((console_colour & 4) ? 1 : 0) | (console_colour & 2) | ((console_colour & 1) ? 4 : 0);
}

}  // namespace

// The view points into a constant table, so it stays valid for the whole run.
std::string_view Cp437Glyph(unsigned char byte) {
  return {kGlyphs[byte].bytes, kGlyphs[byte].length};
}

// Returns the length of the character at the front, 0 if it is cut short, or -1 if it is not a
// multi-byte UTF-8 character; plain ASCII also gives -1. A positive length with byte left at 0
// means the code page lacks the character.
int Utf8ToCp437(std::string_view bytes, unsigned char& byte) {
  byte = 0;
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  int length;
  char32_t c;
  // C0 and C1 could only begin overlong forms of ASCII, and leads above F4 would pass the end of
  // Unicode, so both are refused.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
  } else {
    return -1;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) == bytes.size()) return 0;
    const auto next = static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    if ((next & 0xC0) != 0x80) return -1;
    c = (c << 6) | (next & 0x3F);
  }
  // The search starts at 127 because that is the first entry past printable ASCII that differs
  // from it. Symbols shown by bytes 1 to 31 are therefore not found. C3 A9 gives 0xE9, which is
  // byte 0x82.
  for (int b = 127; b < 256; ++b) {
    if (kCp437[b] == c) byte = static_cast<unsigned char>(b);
  }
  return length;
}

// The leading 0 clears whatever was in force before. Attribute 0x1F, bright white on blue, gives
// the numbers 0;97;44.
std::string AttributeSequence(WORD attribute) {
  const int foreground = attribute & 0x0F;
  const int background = (attribute >> 4) & 0x0F;
  std::string out = "\x1b[0;";
  AppendNumber(out, ((foreground & 8) ? 90 : 30) + AnsiColour(foreground));
  out += ';';
  AppendNumber(out, ((background & 8) ? 100 : 40) + AnsiColour(background));
  out += 'm';
  return out;
}

// Terminals count rows and columns from 1, and the values go out as given, so the top left corner
// is 1, 1.
std::string MoveCursorSequence(int row, int column) {
  std::string out = "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  return out;
}

std::string CellsSequence(const CharInfo* cells, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    // Colours are sent only where they change, which keeps long runs short. The test for i == 0
    // must come first: it makes the string start with its own colours and stops cells[-1] from
    // being read.
    if (i == 0 || cells[i].Attributes != cells[i - 1].Attributes) {
      out += AttributeSequence(cells[i].Attributes);
    }
    out += Cp437Glyph(static_cast<unsigned char>(cells[i].AsciiChar));
  }
  return out;
}

std::string DrawCellsSequence(int row, int column, const CharInfo* cells, std::size_t count) {
  // ESC 7 and ESC 8 save and restore the cursor together with the colours.
  return "\x1b" "7" + MoveCursorSequence(row, column) + CellsSequence(cells, count) + "\x1b" "8";
}

std::string ScrollUpSequence(int rows, WORD fill_attribute) {
  // The new rows take the background in force, so the colours are set first.
  std::string out = "\x1b" "7" + AttributeSequence(fill_attribute) + "\x1b[";
  AppendNumber(out, rows);
  out += "S\x1b" "8";
  return out;
}

// Finds the first complete ESC [ row ; column R and removes just that, leaving keys typed around
// it in place. Left in the buffer, ESC [ 24;80R would decode as F3. Without a match, row and
// column stay unchanged.
bool TakeCursorReport(std::string& bytes, int& row, int& column) {
  for (std::size_t start = 0; start + 1 < bytes.size(); ++start) {
    if (bytes[start] != '\x1b' || bytes[start + 1] != '[') continue;
    std::size_t i = start + 2;
    int numbers[2] = {0, 0};
    bool matched = true;
    for (int part = 0; part < 2 && matched; ++part) {
      const std::size_t digits = i;
      // Five digits cannot overflow an int. A sixth digit is then found where the separator should
      // be, so the match fails.
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9' && i - digits < 5) {
        numbers[part] = numbers[part] * 10 + (bytes[i] - '0');
        ++i;
      }
      const char end = part == 0 ? ';' : 'R';
      matched = i > digits && i < bytes.size() && bytes[i] == end;
      // Steps past the separator, so after 'R' i is the end of the report: ESC [ 12;40R erases 8
      // bytes. After a failed match the value is not used again.
      ++i;
    }
    if (!matched || numbers[0] < 1 || numbers[1] < 1 || numbers[0] > 32767 ||
        numbers[1] > 32767) {
      continue;
    }
    row = numbers[0];
    column = numbers[1];
    bytes.erase(start, i - start);
    return true;
  }
  return false;
}

bool TakeCursorModeReport(std::string& bytes, bool& visible) {
  static constexpr std::string_view kStart = "\x1b[?25;";
  for (std::size_t start = bytes.find(kStart); start != std::string::npos;
       start = bytes.find(kStart, start + 1)) {
    const std::size_t value = start + kStart.size();
    // The size test has to come first, because compare throws when its start lies past the end. A
    // reply that has only partly arrived stays in the buffer for a later call.
    if (value + 3 > bytes.size() || bytes.compare(value + 1, 2, "$y") != 0) continue;
    const char state = bytes[value];
    if (state < '0' || state > '4') continue;
    bytes.erase(start, value + 3 - start);
    // 1 set, 3 permanently set; 2 reset, 4 permanently reset; 0 not known.
    if (state == '0') return false;
    visible = state == '1' || state == '3';
    return true;
  }
  return false;
}

// key is written only when the result is above 0. Drop that many bytes before the next call.
std::size_t DecodeKey(std::string_view bytes, bool more_may_follow, KeyEventRecord& key) {
  if (bytes.empty()) return 0;
  const auto c = static_cast<unsigned char>(bytes[0]);
  if (c == 27) return DecodeEscape(bytes, more_may_follow, key);
  // Must come before the Ctrl+letter range, which also contains 10 and 13; both are reported as
  // Enter.
  if (c == 13 || c == 10) {
    key = KeyDown(13, 28, 0);
  } else if (c == 127) {
    key = KeyDown(8, 14, 0);  // the Backspace key
  } else if (c >= 1 && c <= 26) {
    // Byte 3 maps to 'c', scan 46, with Ctrl held.
    key = KeyDown(c, kUsKeys['a' + c - 1].scan, LEFT_CTRL_PRESSED);
  } else if (c < 32) {
    key = ControlSymbol(c);
  } else if (c < 128) {
    key = Printable(c, 0);
  } else {
    unsigned char byte = 0;
    const int length = Utf8ToCp437(bytes, byte);
    // A character cut short waits for its remaining bytes. Once none can follow, it falls through
    // and is handed out one raw byte at a time.
    if (length == 0 && more_may_follow) return 0;
    if (length <= 0) {  // not UTF-8: take the byte as it came
      key = KeyDown(c, 0, 0);
      return 1;
    }
    // A character the code page lacks still counts, as the console's own
    // stand-in does, so that what is checked is what is seen.
    key = byte == 0 ? Printable('?', 0) : KeyDown(byte, 0, 0);
    return static_cast<std::size_t>(length);
  }
  return 1;
}

DWORD InputModeOf(const termios& settings) {
  DWORD mode = 0;
  if (settings.c_lflag & ISIG) mode |= ENABLE_PROCESSED_INPUT;
  if (settings.c_lflag & ICANON) mode |= ENABLE_LINE_INPUT;
  if (settings.c_lflag & ECHO) mode |= ENABLE_ECHO_INPUT;
  return mode;
}

// The reverse of InputModeOf for the three flags they share; the other local flags are kept.
termios WithInputMode(termios settings, DWORD mode) {
  auto set = [&settings](tcflag_t flag, bool on) {
    if (on) {
      settings.c_lflag |= flag;
    } else {
      settings.c_lflag &= ~flag;
    }
  };
  set(ISIG, (mode & ENABLE_PROCESSED_INPUT) != 0);
  set(ICANON, (mode & ENABLE_LINE_INPUT) != 0);
  set(ECHO, (mode & ENABLE_ECHO_INPUT) != 0);
  // Without line input, VMIN and VTIME decide when a read returns: 1 and 0 make it wait for at
  // least one byte, however long that takes.
  if ((mode & ENABLE_LINE_INPUT) == 0) {
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
  }
  return settings;
}

// Settings for polling keys: with VMIN and VTIME both 0, a read returns at once with whatever is
// there, possibly nothing. ISIG is left as it was, so Ctrl+C still raises a signal if it did
// before.
termios ReadingSettings(termios settings) {
  settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
  // Carriage returns and newlines must arrive unchanged, and with IXON off Ctrl+S and Ctrl+Q reach
  // the program as keys and no longer stop and restart output.
  settings.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  settings.c_cc[VMIN] = 0;
  settings.c_cc[VTIME] = 0;
  return settings;
}

}  // namespace tidy::win
