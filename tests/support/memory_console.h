// An in-memory console: a screen buffer of W x H cells (byte and attribute),
// a cursor with size and visibility, the console modes and a queue of input
// records. Console calls on its own handles act on it; on any other handle
// they fail. It installs itself with SetSys for its lifetime and forwards
// every other call.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_win_api.h"

namespace tidy::testing {

class MemoryConsole : public ForwardingWinApi {
 public:
  // The console's handles: standard input, the screen buffer reached through
  // standard output and through standard error, and "CONIN$".
  static constexpr HANDLE kInput = 0x5100;
  static constexpr HANDLE kOutput = 0x5101;
  static constexpr HANDLE kError = 0x5102;
  static constexpr HANDLE kConin = 0x5103;
  static constexpr HANDLE kConout = 0x5104;  // "CONOUT$": the screen buffer by name
  // What the standard handles are when redirected (files: no console call
  // works on them).
  static constexpr HANDLE kFileIn = 0x5200;
  static constexpr HANDLE kFileOut = 0x5201;
  static constexpr HANDLE kFileErr = 0x5202;

  struct Cell {
    char byte = ' ';
    WORD attribute = 7;
  };

  MemoryConsole(int width, int height);
  ~MemoryConsole() override;
  MemoryConsole(const MemoryConsole&) = delete;
  MemoryConsole& operator=(const MemoryConsole&) = delete;

  // The situation the process starts in.
  bool attached = true;  // false: no console at all
  bool stdin_redirected = false;
  bool stdout_redirected = false;
  bool stderr_redirected = false;
  // GetStdHandle and CreateFileA("CONIN$") answer with this console's handles;
  // false: they are forwarded.
  bool own_handles = true;

  // The console's state.
  int width;
  int height;
  std::vector<Cell> cells;
  Coord cursor;
  CursorInfo cursor_info{25, kTrue};
  WORD colours = 7;                // the console's current attribute
  DWORD output_mode = 0x17;        // as a parent might have left them
  DWORD input_mode = 0x1F7;
  std::deque<InputRecord> input;

  // What happened.
  bool input_gone = false;         // reads of the input fail
  std::vector<DWORD> modes_at_read;  // the input mode at each ReadConsoleInputA
  int writes = 0;                  // WriteConsoleOutputA calls
  int scrolls = 0;
  int info_queries = 0;            // GetConsoleScreenBufferInfo calls
  int console_inputs_closed = 0;
  int console_screens_closed = 0;
  std::vector<CursorInfo> cursor_sets;  // successful SetConsoleCursorInfo calls

  Cell& At(int x, int y) { return cells[static_cast<std::size_t>(y * width + x)]; }
  // The bytes of row y.
  std::string Row(int y) const;
  // Every cell set to `byte` in `attribute`.
  void Fill(char byte, WORD attribute);

  void PushKeyDown(char c, WORD scan = 0, DWORD state = 0);
  void PushKeyUp(char c, WORD scan = 0, DWORD state = 0);
  void PushEvent(WORD event_type);  // a mouse, focus, menu or size event
  // Each byte as a key-down and a key-up with no scan code.
  void Type(std::string_view text);

  HANDLE GetStdHandle(DWORD which) override;
  HANDLE CreateFileA(const char* name, DWORD access, DWORD share,
                     SecurityAttributes* security, DWORD disposition, DWORD flags,
                     HANDLE template_file) override;
  BOOL CloseHandle(HANDLE object) override;

  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) override;
  BOOL WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size, Coord origin,
                           SmallRect* region) override;
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                  const SmallRect* clip, Coord dest,
                                  const CharInfo* fill) override;
  BOOL SetConsoleCursorPosition(HANDLE console, Coord position) override;
  BOOL GetConsoleCursorInfo(HANDLE console, CursorInfo* info) override;
  BOOL SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) override;
  BOOL ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                         DWORD* read) override;
  void RestoreConsole() override {}

 private:
  bool IsScreen(HANDLE handle) const;
  bool IsInput(HANDLE handle) const;
  bool Inside(int x, int y) const { return x >= 0 && x < width && y >= 0 && y < height; }
  BOOL Fail(DWORD code);

  WinApi* previous_;
};

}  // namespace tidy::testing
