// Console side of the POSIX layer: a terminal stands in for the console. Its
// screen is the screen buffer, /dev/tty is "CONIN$", and the bytes it delivers
// become key records. A handle is a console input handle when it is standard
// input or was opened read-only (as "CONIN$" is); any other terminal handle is
// a screen buffer. Every change made to a terminal is recorded so that
// RestoreConsole, or a signal that ends the process, can put it back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_win_api.h"
#include "platform/terminal_codec.h"

namespace tidy::win {

namespace {

// How long a terminal may take to report its cursor, and how long a lone ESC
// waits for the rest of a sequence before it counts as the Esc key.
constexpr int kReportTimeoutMs = 500;
constexpr int kEscapeWaitMs = 30;

// A terminal the layer changed, as plain data in a fixed table so that a
// signal handler can read it.
struct ChangedTerminal {
  dev_t device;
  // The layer's own duplicates, open until the terminal is restored: one for
  // the settings and one to write to (-1 until a writable handle was seen).
  int fd;
  int out_fd;
  termios original;
  bool have_original;
  bool termios_changed;
  bool reading;  // the settings for reading keys are in force
  bool cursor_hidden;
  bool drew;  // colours were sent
};
constexpr int kMaxTerminals = 4;
ChangedTerminal g_changed[kMaxTerminals];
volatile sig_atomic_t g_changed_count = 0;

// Only write(2) and tcsetattr(3) here: the signal handler calls these too.
bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void RestoreTerminals() {
  for (int i = g_changed_count - 1; i >= 0; --i) {
    const ChangedTerminal& terminal = g_changed[i];
    if (terminal.out_fd >= 0) {
      if (terminal.drew) WriteAll(terminal.out_fd, kDefaultColours);
      if (terminal.cursor_hidden) WriteAll(terminal.out_fd, kShowCursor);
    }
    if (terminal.termios_changed && terminal.have_original) {
      ::tcsetattr(terminal.fd, TCSANOW, &terminal.original);
    }
  }
}

void RestoreOnSignal(int signal_number) {
  RestoreTerminals();
  // Installed with SA_RESETHAND: once this returns, the signal raised again
  // takes its default action and ends the process as it would have.
  ::raise(signal_number);
}

// So that an interrupted run does not leave the shell without echo. Signals
// someone else already handles or ignores (nohup) are left alone.
void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RestoreOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signal_number, &action, nullptr);
  }
}

bool DeviceOf(int fd, dev_t& device) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  device = info.st_rdev;
  return true;
}

bool IsTerminal(HANDLE handle) {
  return handle >= 0 && handle <= INT_MAX && ::isatty(static_cast<int>(handle)) == 1;
}

int AccessMode(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : (flags & O_ACCMODE);
}

bool IsInputHandle(int fd) { return fd == 0 || AccessMode(fd) == O_RDONLY; }

ChangedTerminal* FindChanged(dev_t device) {
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].device == device) return &g_changed[i];
  }
  return nullptr;
}

// The record of the terminal behind `fd`, made (with the settings it has now)
// before the first change.
ChangedTerminal* Register(int fd) {
  dev_t device;
  if (!DeviceOf(fd, device)) return nullptr;
  const int access = AccessMode(fd);
  const bool writable = access == O_WRONLY || access == O_RDWR;
  if (ChangedTerminal* known = FindChanged(device)) {
    if (known->out_fd < 0 && writable) known->out_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    return known;
  }
  if (g_changed_count == kMaxTerminals) return nullptr;
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return nullptr;
  ChangedTerminal& terminal = g_changed[g_changed_count];
  terminal = ChangedTerminal{};
  terminal.device = device;
  terminal.fd = own;
  terminal.out_fd = writable ? own : -1;
  terminal.have_original = ::tcgetattr(own, &terminal.original) == 0;
  InstallSignalHandlers();
  g_changed_count = g_changed_count + 1;
  return &terminal;
}

// Keys are read byte by byte without echo from the first read until the
// terminal is restored; turning echo back on between reads would let the
// terminal echo keys typed in between.
bool StartReading(ChangedTerminal& terminal) {
  if (terminal.reading) return true;
  termios settings;
  if (::tcgetattr(terminal.fd, &settings) != 0) return false;
  settings = ReadingSettings(settings);
  if (::tcsetattr(terminal.fd, TCSANOW, &settings) != 0) return false;
  terminal.reading = true;
  terminal.termios_changed = true;
  return true;
}

// True when bytes can be read; false after `timeout_ms` or on a hang-up.
bool WaitReadable(int fd, int timeout_ms) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&wait, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;
  if ((wait.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return false;
  return (wait.revents & POLLIN) != 0;
}

void ReadAvailable(int fd, std::string& pending) {
  char buffer[256];
  while (WaitReadable(fd, 0)) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
}

DWORD DecodeKeys(std::string_view bytes, bool more_may_follow, InputRecord* records,
                 DWORD length, std::size_t& used) {
  DWORD count = 0;
  used = 0;
  while (count < length) {
    KeyEventRecord key;
    const std::size_t taken = DecodeKey(bytes.substr(used), more_may_follow, key);
    if (taken == 0) break;
    records[count] = InputRecord{};
    records[count].EventType = KEY_EVENT;
    records[count].KeyEvent = key;
    used += taken;
    ++count;
  }
  return count;
}

bool ScreenSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  columns = std::min<int>(size.ws_col, SHRT_MAX);
  rows = std::min<int>(size.ws_row, SHRT_MAX);
  return true;
}

}  // namespace

struct PosixWinApi::ConsoleState {
  // What has been read from a terminal but not yet taken as keys.
  struct Input {
    dev_t device;
    std::string pending;
    bool silent = false;  // gave no cursor report once; not asked again
  };
  std::vector<Input> inputs;
  std::vector<int> console_inputs;  // descriptors opened for "CONIN$"

  Input& InputFor(dev_t device) {
    for (Input& input : inputs) {
      if (input.device == device) return input;
    }
    inputs.push_back(Input{device, {}, false});
    return inputs.back();
  }

  // A descriptor to read the terminal behind `fd` from.
  int ReaderFor(int fd) const {
    if (AccessMode(fd) != O_WRONLY) return fd;
    dev_t device, other;
    if (!DeviceOf(fd, device)) return -1;
    for (const int input : console_inputs) {
      if (DeviceOf(input, other) && other == device) return input;
    }
    if (IsTerminal(0) && DeviceOf(0, other) && other == device && AccessMode(0) != O_WRONLY) {
      return 0;
    }
    return -1;
  }

  bool AskCursor(int fd, int& row, int& column) {
    const int reader = ReaderFor(fd);
    dev_t device;
    if (reader < 0 || !DeviceOf(fd, device)) return false;
    Input& input = InputFor(device);
    if (input.silent) return false;
    ChangedTerminal* terminal = Register(reader);
    if (terminal == nullptr || !StartReading(*terminal)) return false;
    if (!WriteAll(fd, kAskCursorPosition)) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
    for (;;) {
      // Keys typed meanwhile stay in `pending` for the input queue.
      ReadAvailable(reader, input.pending);
      if (TakeCursorReport(input.pending, row, column)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0) {
        input.silent = true;
        return false;
      }
      WaitReadable(reader, static_cast<int>(left));
    }
  }
};

PosixWinApi::ConsoleState* PosixWinApi::MakeConsoleState() { return new ConsoleState(); }
void PosixWinApi::ConsoleStateDeleter::operator()(ConsoleState* state) const {
  delete state;
}

namespace {

BOOL Fail(DWORD code) {
  Sys().SetLastError(code);
  return kFalse;
}

BOOL FailFromErrno() {
  SetLastErrorFromErrno(errno);
  return kFalse;
}

// The descriptor of a screen-buffer handle, or -1.
int ScreenFd(HANDLE handle) {
  if (!IsTerminal(handle)) return -1;
  const int fd = static_cast<int>(handle);
  return IsInputHandle(fd) ? -1 : fd;
}

}  // namespace

HANDLE PosixWinApi::OpenConsoleInput() {
  const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  console_->console_inputs.push_back(fd);
  return fd;
}

bool PosixWinApi::CloseConsoleInput(HANDLE handle) {
  auto& inputs = console_->console_inputs;
  const auto found = std::find(inputs.begin(), inputs.end(), handle);
  if (found == inputs.end()) return false;
  ::close(*found);
  inputs.erase(found);
  return true;
}

BOOL PosixWinApi::GetConsoleMode(HANDLE console, DWORD* mode) {
  if (!IsTerminal(console)) return Fail(ERROR_INVALID_HANDLE);
  if (mode == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const int fd = static_cast<int>(console);
  if (!IsInputHandle(fd)) {
    *mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
    return kTrue;
  }
  termios settings;
  if (::tcgetattr(fd, &settings) != 0) return FailFromErrno();
  *mode = InputModeOf(settings);
  return kTrue;
}

BOOL PosixWinApi::SetConsoleMode(HANDLE console, DWORD mode) {
  if (!IsTerminal(console)) return Fail(ERROR_INVALID_HANDLE);
  const int fd = static_cast<int>(console);
  // A terminal already processes and wraps its output: nothing to change.
  if (!IsInputHandle(fd)) return kTrue;
  ChangedTerminal* terminal = Register(fd);
  if (terminal == nullptr) return Fail(ERROR_TOO_MANY_OPEN_FILES);
  termios settings;
  if (::tcgetattr(fd, &settings) != 0) return FailFromErrno();
  settings = WithInputMode(settings, mode);
  if (terminal->reading) settings = ReadingSettings(settings);
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return FailFromErrno();
  terminal->termios_changed = true;
  return kTrue;
}

BOOL PosixWinApi::GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int columns, rows, row, column;
  if (!ScreenSize(fd, columns, rows) || !console_->AskCursor(fd, row, column)) {
    return Fail(ERROR_GEN_FAILURE);
  }
  const auto x = static_cast<SHORT>(std::clamp(column - 1, 0, columns - 1));
  const auto y = static_cast<SHORT>(std::clamp(row - 1, 0, rows - 1));
  const auto width = static_cast<SHORT>(columns);
  const auto height = static_cast<SHORT>(rows);
  *info = ScreenBufferInfo{};
  info->dwSize = {width, height};
  info->dwCursorPosition = {x, y};
  info->wAttributes = 7;
  info->srWindow = {0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
  info->dwMaximumWindowSize = {width, height};
  return kTrue;
}

BOOL PosixWinApi::WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size,
                                      Coord origin, SmallRect* region) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (cells == nullptr || region == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int columns, rows;
  if (!ScreenSize(fd, columns, rows)) return Fail(ERROR_GEN_FAILURE);
  // The cells drawn: the region, within the screen and within the cells given.
  const int left = std::max<int>(region->Left, 0);
  const int top = std::max<int>(region->Top, 0);
  const int right = std::min({static_cast<int>(region->Right), columns - 1,
                              region->Left + size.X - origin.X - 1});
  const int bottom = std::min({static_cast<int>(region->Bottom), rows - 1,
                               region->Top + size.Y - origin.Y - 1});
  std::string out;
  for (int y = top; y <= bottom && left <= right; ++y) {
    const int source_row = origin.Y + y - region->Top;
    const int source_column = origin.X + left - region->Left;
    if (source_row < 0 || source_column < 0) continue;
    out += DrawCellsSequence(y + 1, left + 1, cells + source_row * size.X + source_column,
                             static_cast<std::size_t>(right - left + 1));
  }
  if (!out.empty()) {
    ChangedTerminal* terminal = Register(fd);
    if (terminal != nullptr) terminal->drew = true;
    if (!WriteAll(fd, out)) return FailFromErrno();
  }
  *region = {static_cast<SHORT>(left), static_cast<SHORT>(top), static_cast<SHORT>(right),
             static_cast<SHORT>(bottom)};
  return kTrue;
}

BOOL PosixWinApi::ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                             const SmallRect* clip, Coord dest,
                                             const CharInfo* fill) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (scroll == nullptr || fill == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  int columns, rows;
  if (!ScreenSize(fd, columns, rows)) return Fail(ERROR_GEN_FAILURE);
  // A terminal scrolls its whole screen only: the rows from `Top` down to the
  // last, moved to the top.
  const bool whole_rows = scroll->Left == 0 && scroll->Right == columns - 1 &&
                          scroll->Bottom == rows - 1 && scroll->Top >= 1 && dest.X == 0 &&
                          dest.Y == 0;
  const bool unclipped = clip == nullptr || (clip->Left <= 0 && clip->Top <= 0 &&
                                             clip->Right >= columns - 1 &&
                                             clip->Bottom >= rows - 1);
  if (!whole_rows || !unclipped) return Fail(ERROR_INVALID_PARAMETER);
  ChangedTerminal* terminal = Register(fd);
  if (terminal != nullptr) terminal->drew = true;
  if (!WriteAll(fd, ScrollUpSequence(scroll->Top, fill->Attributes))) return FailFromErrno();
  return kTrue;
}

BOOL PosixWinApi::SetConsoleCursorPosition(HANDLE console, Coord position) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  int columns, rows;
  if (!ScreenSize(fd, columns, rows)) return Fail(ERROR_GEN_FAILURE);
  if (position.X < 0 || position.X >= columns || position.Y < 0 || position.Y >= rows) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (!WriteAll(fd, MoveCursorSequence(position.Y + 1, position.X + 1))) {
    return FailFromErrno();
  }
  return kTrue;
}

BOOL PosixWinApi::GetConsoleCursorInfo(HANDLE console, CursorInfo* info) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // No terminal tells its cursor's shape: it is taken as visible, size 25,
  // unless this layer hid it.
  dev_t device;
  const ChangedTerminal* terminal = DeviceOf(fd, device) ? FindChanged(device) : nullptr;
  info->dwSize = 25;
  info->bVisible = terminal != nullptr && terminal->cursor_hidden ? kFalse : kTrue;
  return kTrue;
}

BOOL PosixWinApi::SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr || info->dwSize < 1 || info->dwSize > 100) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  ChangedTerminal* terminal = Register(fd);
  if (terminal == nullptr) return Fail(ERROR_TOO_MANY_OPEN_FILES);
  const bool visible = info->bVisible != kFalse;
  if (!WriteAll(fd, visible ? kShowCursor : kHideCursor)) return FailFromErrno();
  terminal->cursor_hidden = !visible;
  return kTrue;
}

namespace {

// Peek and Read: the keys at the front of the terminal's queue, taken off
// when `take` is set. Read waits for a key, Peek does not.
BOOL TerminalKeys(PosixWinApi::ConsoleState& state, HANDLE console, InputRecord* records,
                  DWORD length, DWORD* read, bool take);

}  // namespace

BOOL PosixWinApi::PeekConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                    DWORD* read) {
  return TerminalKeys(*console_, console, records, length, read, false);
}

BOOL PosixWinApi::ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                    DWORD* read) {
  return TerminalKeys(*console_, console, records, length, read, true);
}

namespace {

BOOL TerminalKeys(PosixWinApi::ConsoleState& state, HANDLE console, InputRecord* records,
                  DWORD length, DWORD* read, bool take) {
  if (read != nullptr) *read = 0;
  if (!IsTerminal(console) || !IsInputHandle(static_cast<int>(console))) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (records == nullptr || read == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const int fd = static_cast<int>(console);
  dev_t device;
  ChangedTerminal* terminal = Register(fd);
  if (terminal == nullptr || !DeviceOf(fd, device)) return Fail(ERROR_TOO_MANY_OPEN_FILES);
  if (!StartReading(*terminal)) return FailFromErrno();
  std::string& pending = state.InputFor(device).pending;
  DWORD count = 0;
  std::size_t used = 0;
  for (;;) {
    ReadAvailable(fd, pending);
    count = DecodeKeys(pending, true, records, length, used);
    if (count > 0 || length == 0) break;
    if (!pending.empty()) {
      // The start of a sequence (or a lone ESC): give the rest a moment.
      if (!WaitReadable(fd, kEscapeWaitMs)) {
        count = DecodeKeys(pending, false, records, length, used);
        break;
      }
      continue;
    }
    if (!take) break;
    if (!WaitReadable(fd, -1)) return Fail(ERROR_BROKEN_PIPE);
  }
  if (take) pending.erase(0, used);
  *read = count;
  return kTrue;
}

}  // namespace

void PosixWinApi::RestoreConsole() {
  RestoreTerminals();
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].out_fd >= 0 && g_changed[i].out_fd != g_changed[i].fd) {
      ::close(g_changed[i].out_fd);
    }
    ::close(g_changed[i].fd);
  }
  g_changed_count = 0;
}

}  // namespace tidy::win
