// Console side of the POSIX layer: a terminal stands in for the console. Its
// screen is the screen buffer, /dev/tty is "CONIN$" (read-only) and "CONOUT$"
// (read-write), and the bytes it delivers become key records. A handle is a
// console input handle when it is standard input or was opened read-only; any
// other terminal handle is a screen buffer.
//
// The terminal is left as found until the question needs it: the first look
// at the screen or the keys switches it to reading keys one by one without
// echo (signals as they were), and setting the input mode back to what the
// terminal had puts it back exactly. While it is switched, the layer keeps
// track of the cursor itself instead of asking the terminal at every step, and
// remembers what it drew, so that after a stop (Ctrl+Z) and `fg` it can draw
// it again. Every change is recorded so that RestoreConsole, or a signal that
// ends or stops the process, can put the terminal back first.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/posix_win_api.h"
#include "platform/posix/terminal_codec.h"

namespace tidy::win {

namespace {

// How long a terminal may take to report its cursor, and how long the start
// of an escape sequence waits for the rest of it.
constexpr int kReportTimeoutMs = 500;
constexpr int kEscapeWaitMs = 30;
// The screen taken when the terminal does not tell its size.
constexpr int kAssumedColumns = 80;
constexpr int kAssumedRows = 24;

// A terminal the layer changed, as plain data in a fixed table so that a
// signal handler can read it.
struct ChangedTerminal {
  dev_t device;
  // The layer's own duplicates, open until the terminal is restored: one for
  // the settings and one to write to (-1 until a writable handle was seen).
  int fd;
  int out_fd;
  termios original;
  termios settings;  // in force while `changed`
  bool changed;
  bool mode_set;     // the program chose an input mode (`mode`)
  DWORD mode;
  bool cursor_visible_at_start;  // visible where the terminal cannot tell
  bool cursor_visible;
  bool drew;  // colours were sent
};
constexpr int kMaxTerminals = 4;
ChangedTerminal g_changed[kMaxTerminals];
volatile sig_atomic_t g_changed_count = 0;
// Set by the stop handler once the process is continued.
volatile sig_atomic_t g_continued = 0;

// Only write(2) and tcsetattr(3) here: the signal handlers call these too.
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

void ShowCursor(const ChangedTerminal& terminal, bool visible) {
  if (terminal.out_fd >= 0) WriteAll(terminal.out_fd, visible ? kShowCursor : kHideCursor);
}

// The terminals as they were found; the records stay as they are, so that
// TakeUpTerminals can switch them again.
void PutBackTerminals() {
  for (int i = g_changed_count - 1; i >= 0; --i) {
    const ChangedTerminal& terminal = g_changed[i];
    if (terminal.out_fd >= 0 && terminal.drew) WriteAll(terminal.out_fd, kDefaultColours);
    if (terminal.cursor_visible != terminal.cursor_visible_at_start) {
      ShowCursor(terminal, terminal.cursor_visible_at_start);
    }
    if (terminal.changed) ::tcsetattr(terminal.fd, TCSANOW, &terminal.original);
  }
}

void TakeUpTerminals() {
  for (int i = 0; i < g_changed_count; ++i) {
    const ChangedTerminal& terminal = g_changed[i];
    if (terminal.changed) ::tcsetattr(terminal.fd, TCSANOW, &terminal.settings);
    if (terminal.cursor_visible != terminal.cursor_visible_at_start) {
      ShowCursor(terminal, terminal.cursor_visible);
    }
  }
}

void RestoreOnSignal(int signal_number) {
  PutBackTerminals();
  // Installed with SA_RESETHAND: once this returns, the signal raised again
  // takes its default action and ends the process as it would have.
  ::raise(signal_number);
}

void StopOnSignal(int signal_number) {
  const int saved_errno = errno;
  PutBackTerminals();
  struct sigaction own {}, stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  ::sigaction(signal_number, &stop, &own);
  sigset_t just_this;
  sigemptyset(&just_this);
  sigaddset(&just_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
  ::raise(signal_number);  // stopped here until continued
  ::sigaction(signal_number, &own, nullptr);
  TakeUpTerminals();
  g_continued = 1;
  errno = saved_errno;
}

// Signals whose default action ends the process. Synchronous faults are among
// them: a crash should not leave the shell without echo either.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,   SIGXCPU,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Installs `handler` for `signal_number` unless someone else already handles
// or ignores it (nohup, a parent's SIG_IGN).
void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction current {};
  if (::sigaction(signal_number, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  ::sigaction(signal_number, &action, nullptr);
}

void InstallSignalHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal_number : kEndingSignals) {
    Handle(signal_number, RestoreOnSignal, SA_RESETHAND);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    Handle(signal_number, RestoreOnSignal, SA_RESETHAND);
  }
  // No SA_RESTART: the wait for a key wakes up and draws the question again.
  Handle(SIGTSTP, StopOnSignal, 0);
}

// Whether `fd` is this process's controlling terminal: only that terminal
// tells a process its foreground group, and the group is of its session (a
// pseudo-terminal's master side tells the group of its slave's session).
bool IsControllingTerminal(int fd) {
  const pid_t group = ::tcgetpgrp(fd);
  if (group <= 0) return false;
  const pid_t session = ::getsid(group);
  return session < 0 || session == ::getsid(0);  // a group whose leader is gone
}

// The terminal behind `fd`: /dev/tty and the device it stands for are one.
bool DeviceOf(int fd, dev_t& device) {
#ifdef TIOCGDEV
  unsigned int number = 0;
  if (::ioctl(fd, TIOCGDEV, &number) == 0) {
    device = static_cast<dev_t>(number);
    return true;
  }
#endif
  struct stat info;
  if (::fstat(fd, &info) != 0) return false;
  device = info.st_rdev;
  // Without that ioctl (qemu-user does not pass it on) /dev/tty shows a
  // device of its own, so the controlling terminal goes by /dev/tty's number
  // however it was opened: typed-ahead keys on standard input then stay
  // keys of the one terminal that "CONIN$" reads.
  if (S_ISCHR(info.st_mode) && ::isatty(fd) == 1 && IsControllingTerminal(fd)) {
    device = makedev(5, 0);
  }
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
  if (::tcgetattr(own, &terminal.original) != 0) {
    ::close(own);
    return nullptr;
  }
  terminal.settings = terminal.original;
  terminal.cursor_visible_at_start = terminal.cursor_visible = true;
  InstallSignalHandlers();
  g_changed_count = g_changed_count + 1;
  return &terminal;
}

bool Apply(ChangedTerminal& terminal, const termios& settings) {
  terminal.settings = settings;
  terminal.changed = true;
  return ::tcsetattr(terminal.fd, TCSANOW, &settings) == 0;
}

// Keys are read byte by byte without echo from the first look until the
// input mode is set back; turning echo on between reads would let the
// terminal echo keys typed in between.
bool StartReading(ChangedTerminal& terminal) {
  if (terminal.changed) return true;
  return Apply(terminal, ReadingSettings(terminal.original));
}

void PutBack(ChangedTerminal& terminal) {
  if (terminal.changed) ::tcsetattr(terminal.fd, TCSANOW, &terminal.original);
  terminal.changed = false;
  terminal.mode_set = false;
  terminal.settings = terminal.original;
}

// True when bytes can be read; false after `timeout_ms`, on a hang-up, or
// when a signal interrupted the wait (`interrupted` then set).
bool WaitReadable(int fd, int timeout_ms, bool* interrupted = nullptr) {
  pollfd wait{fd, POLLIN, 0};
  int ready;
  for (;;) {
    ready = ::poll(&wait, 1, timeout_ms);
    if (ready >= 0 || errno != EINTR) break;
    if (interrupted != nullptr) {
      *interrupted = true;
      return false;
    }
  }
  return ready > 0 && (wait.revents & (POLLIN | POLLHUP)) != 0;
}

// Reads what the terminal has; false when it has hung up.
bool ReadAvailable(int fd, std::string& pending) {
  char buffer[256];
  while (WaitReadable(fd, 0)) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // readable, yet nothing: the terminal is gone
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

// Decodes keys from `bytes`; the first `settled` bytes will have nothing more
// added to them, so a sequence left open there is taken as it stands.
DWORD DecodeKeys(std::string_view bytes, std::size_t settled, InputRecord* records,
                 DWORD length, std::size_t& used) {
  DWORD count = 0;
  used = 0;
  while (count < length) {
    KeyEventRecord key;
    const bool open_ended = used >= settled;
    const std::string_view rest =
        open_ended ? bytes.substr(used) : bytes.substr(used, settled - used);
    const std::size_t taken = DecodeKey(rest, open_ended, key);
    if (taken == 0) break;
    records[count] = InputRecord{};
    records[count].EventType = KEY_EVENT;
    records[count].KeyEvent = key;
    used += taken;
    ++count;
  }
  return count;
}

bool WindowSize(int fd, int& columns, int& rows) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return false;
  }
  columns = std::min<int>(size.ws_col, SHRT_MAX);
  rows = std::min<int>(size.ws_row, SHRT_MAX);
  return true;
}

std::string Repeat(std::string_view bytes, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += bytes;
  return out;
}

}  // namespace

struct PosixWinApi::ConsoleState {
  // What has been read from a terminal but not yet taken as keys.
  struct Input {
    dev_t device;
    std::string pending;
    std::size_t settled = 0;
    bool silent = false;        // gave no cursor report once; not asked again
    bool asked_cursor_mode = false;
  };
  // A screen while the question is on it: its size, the cursor, and the
  // cells drawn since the question began, by their place from its start.
  struct Screen {
    dev_t device;
    int fd = -1;
    bool active = false;
    bool known = false;  // rows and columns are the terminal's own; else the
                         // cursor is assumed on the last row and moved relatively
    int width = kAssumedColumns, height = kAssumedRows;
    int x = 0, y = 0;
    int origin_x = 0, origin_y = 0;
    std::vector<CharInfo> cells;
    std::vector<bool> drawn;
  };
  std::vector<Input> inputs;
  std::vector<Screen> screens;
  std::vector<int> console_handles;  // descriptors opened for "CONIN$" and "CONOUT$"

  Input& InputFor(dev_t device) {
    for (Input& input : inputs) {
      if (input.device == device) return input;
    }
    inputs.push_back(Input{device, {}, 0, false, false});
    return inputs.back();
  }

  Screen& ScreenFor(dev_t device) {
    for (Screen& screen : screens) {
      if (screen.device == device) return screen;
    }
    screens.push_back(Screen{});
    screens.back().device = device;
    return screens.back();
  }

  // A descriptor to read the terminal behind `fd` from.
  int ReaderFor(int fd) const {
    if (AccessMode(fd) != O_WRONLY) return fd;
    dev_t device, other;
    if (!DeviceOf(fd, device)) return -1;
    for (const int handle : console_handles) {
      if (AccessMode(handle) != O_WRONLY && DeviceOf(handle, other) && other == device) {
        return handle;
      }
    }
    if (IsTerminal(0) && DeviceOf(0, other) && other == device && AccessMode(0) != O_WRONLY) {
      return 0;
    }
    return -1;
  }

  // Asks the terminal behind `fd` where its cursor is. Whatever else arrives
  // meanwhile stays, in order, as keys; the first time, the terminal is also
  // asked whether its cursor is visible (a terminal that cannot tell answers
  // only the position, and the cursor counts as visible).
  bool AskCursor(int fd, ChangedTerminal& terminal, int& row, int& column) {
    const int reader = ReaderFor(fd);
    if (reader < 0) return false;
    Input& input = InputFor(terminal.device);
    if (input.silent) return false;
    std::string question(kAskCursorPosition);
    if (!input.asked_cursor_mode) question.insert(0, kAskCursorMode);
    if (!WriteAll(fd, question)) return false;
    const bool mode_asked = !input.asked_cursor_mode;
    input.asked_cursor_mode = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReportTimeoutMs);
    for (;;) {
      const bool alive = ReadAvailable(reader, input.pending);
      bool visible;
      if (mode_asked && TakeCursorModeReport(input.pending, visible)) {
        terminal.cursor_visible_at_start = terminal.cursor_visible = visible;
      }
      if (TakeCursorReport(input.pending, row, column)) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !alive) {
        // What came instead stays as keys, complete as it is.
        input.silent = true;
        input.settled = input.pending.size();
        return false;
      }
      WaitReadable(reader, static_cast<int>(left));
    }
  }

  // The question begins on `screen`: where the cursor is, or a new line.
  void Activate(Screen& screen, int fd, ChangedTerminal& terminal) {
    screen.fd = fd;
    screen.active = true;
    const bool sized = WindowSize(fd, screen.width, screen.height);
    if (!sized) {
      screen.width = kAssumedColumns;
      screen.height = kAssumedRows;
    }
    int row = 0, column = 0;
    screen.known =
        AskCursor(fd, terminal, row, column) && (sized ? row <= screen.height : true);
    if (screen.known && !sized) {
      screen.width = std::max(screen.width, column);
      screen.height = std::max(screen.height, row);
    }
    if (!screen.known || column >= screen.width) {
      // At the right edge the terminal may owe a wrap (it reports the last
      // column, or one past it); without a position there is nowhere else
      // sure to be seen.
      WriteAll(fd, "\r\n");
      screen.x = 0;
      screen.y = screen.known ? std::min(row, screen.height - 1) : screen.height - 1;
    } else {
      screen.x = column - 1;
      screen.y = row - 1;
    }
    screen.origin_x = screen.x;
    screen.origin_y = screen.y;
    screen.cells.clear();
    screen.drawn.clear();
  }

  // Sends `fd` from the tracked cursor to (x, y), counted from 0.
  std::string MoveTo(const Screen& screen, int x, int y) const {
    if (screen.known) return MoveCursorSequence(y + 1, x + 1);
    std::string out = "\r";
    if (y < screen.y) out += "\x1b[" + std::to_string(screen.y - y) + "A";
    if (y > screen.y) out += "\x1b[" + std::to_string(y - screen.y) + "B";
    if (x > 0) out += "\x1b[" + std::to_string(x) + "C";
    return out;
  }

  std::string Draw(const Screen& screen, int x, int y, const CharInfo* cells,
                   std::size_t count) const {
    if (screen.known) return DrawCellsSequence(y + 1, x + 1, cells, count);
    return "\x1b" "7" + MoveTo(screen, x, y) + CellsSequence(cells, count) + "\x1b" "8";
  }

  void Remember(Screen& screen, int x, int y, const CharInfo* cells, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const long offset = static_cast<long>(y - screen.origin_y) * screen.width +
                          (x + static_cast<long>(i) - screen.origin_x);
      if (offset < 0 || offset > 1L << 20) continue;
      const auto at = static_cast<std::size_t>(offset);
      if (at >= screen.cells.size()) {
        screen.cells.resize(at + 1);
        screen.drawn.resize(at + 1, false);
      }
      screen.cells[at] = cells[i];
      screen.drawn[at] = true;
    }
  }

  // After a stop and `fg`: the question and what was typed, again, from the
  // start of a new line, and the cursor where it was among them.
  void DrawAgain(Screen& screen, ChangedTerminal& terminal) {
    const int fd = screen.fd;
    const int last_row =
        screen.cells.empty()
            ? 0
            : (screen.origin_x + static_cast<int>(screen.cells.size()) - 1) / screen.width;
    const int rows = std::min(std::max(last_row, screen.y - screen.origin_y) + 1, screen.height);
    int row = 0, column = 0;
    const bool known = screen.known && AskCursor(fd, terminal, row, column) &&
                       row <= screen.height && column <= screen.width;
    std::string out = known && column == 1 ? "" : "\r\n";
    int top;  // the row the question's first row moves to
    if (known) {
      const int start = std::min(column == 1 ? row : row + 1, screen.height);
      top = std::min(start + rows - 1, screen.height) - (rows - 1) - 1;
    } else {
      top = screen.height - rows;
    }
    if (rows > 1) out += Repeat("\n", rows - 1) + "\x1b[" + std::to_string(rows - 1) + "A";
    const int shift = top - screen.origin_y;
    const int cursor_x = screen.x, cursor_y = screen.y + shift;
    screen.known = known;
    screen.origin_y = top;
    screen.x = 0;  // where the terminal's cursor is now
    screen.y = top;
    std::size_t i = 0;
    while (i < screen.cells.size()) {
      if (!screen.drawn[i]) {
        ++i;
        continue;
      }
      const int place = static_cast<int>(i) + screen.origin_x;
      const int x = place % screen.width;
      const int y = screen.origin_y + place / screen.width;
      std::size_t n = 0;
      while (i + n < screen.cells.size() && screen.drawn[i + n] &&
             x + static_cast<int>(n) < screen.width) {
        ++n;
      }
      if (y >= 0 && y < screen.height) out += Draw(screen, x, y, &screen.cells[i], n);
      i += n;
    }
    out += MoveTo(screen, cursor_x, std::clamp(cursor_y, 0, screen.height - 1));
    screen.x = cursor_x;
    screen.y = std::clamp(cursor_y, 0, screen.height - 1);
    WriteAll(fd, out);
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

namespace {

// The screen the question is on, switched and tracked from its first use.
PosixWinApi::ConsoleState::Screen* ActiveScreen(PosixWinApi::ConsoleState& state, int fd) {
  ChangedTerminal* terminal = Register(fd);
  if (terminal == nullptr || !StartReading(*terminal)) return nullptr;
  PosixWinApi::ConsoleState::Screen& screen = state.ScreenFor(terminal->device);
  if (!screen.active) state.Activate(screen, fd, *terminal);
  screen.fd = fd;
  return &screen;
}

}  // namespace

bool PosixWinApi::IsConsoleName(const char* name) {
  const std::string_view device(name);
  return device == "CONIN$" || device == "CONOUT$";
}

HANDLE PosixWinApi::OpenConsole(const char* name) {
  const bool input = std::string_view(name) == "CONIN$";
  const int fd = ::open("/dev/tty", (input ? O_RDONLY : O_RDWR) | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return INVALID_HANDLE_VALUE;
  }
  console_->console_handles.push_back(fd);
  return fd;
}

bool PosixWinApi::CloseConsole(HANDLE handle) {
  auto& handles = console_->console_handles;
  const auto found = std::find(handles.begin(), handles.end(), handle);
  if (found == handles.end()) return false;
  ::close(*found);
  handles.erase(found);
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
  // The mode the program chose, or the terminal's own: switching it for
  // reading keys is the layer's affair.
  dev_t device;
  const ChangedTerminal* terminal = DeviceOf(fd, device) ? FindChanged(device) : nullptr;
  if (terminal != nullptr) {
    *mode = terminal->mode_set ? terminal->mode : InputModeOf(terminal->original);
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
  if (mode == InputModeOf(terminal->original)) {
    // Back to the mode it had: back to exactly the settings it had, and the
    // question's screen is left to others again.
    PutBack(*terminal);
    for (ConsoleState::Screen& screen : console_->screens) {
      if (screen.device == terminal->device) screen.active = false;
    }
    return kTrue;
  }
  termios settings = WithInputMode(terminal->original, mode);
  // Keys are read by the layer, never by lines.
  if ((mode & ENABLE_LINE_INPUT) == 0) settings = ReadingSettings(settings);
  terminal->mode = mode;
  terminal->mode_set = true;
  if (!Apply(*terminal, settings)) return FailFromErrno();
  return kTrue;
}

BOOL PosixWinApi::GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const ConsoleState::Screen* screen = ActiveScreen(*console_, fd);
  if (screen == nullptr) return Fail(ERROR_GEN_FAILURE);
  const auto width = static_cast<SHORT>(screen->width);
  const auto height = static_cast<SHORT>(screen->height);
  *info = ScreenBufferInfo{};
  info->dwSize = {width, height};
  info->dwCursorPosition = {static_cast<SHORT>(screen->x), static_cast<SHORT>(screen->y)};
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
  ConsoleState::Screen* screen = ActiveScreen(*console_, fd);
  if (screen == nullptr) return Fail(ERROR_GEN_FAILURE);
  // The cells drawn: the region, within the screen and within the cells given.
  const int left = std::max<int>(region->Left, 0);
  const int top = std::max<int>(region->Top, 0);
  const int right = std::min({static_cast<int>(region->Right), screen->width - 1,
                              region->Left + size.X - origin.X - 1});
  const int bottom = std::min({static_cast<int>(region->Bottom), screen->height - 1,
                               region->Top + size.Y - origin.Y - 1});
  std::string out;
  for (int y = top; y <= bottom && left <= right; ++y) {
    const int source_row = origin.Y + y - region->Top;
    const int source_column = origin.X + left - region->Left;
    if (source_row < 0 || source_column < 0) continue;
    const CharInfo* from = cells + source_row * size.X + source_column;
    const auto count = static_cast<std::size_t>(right - left + 1);
    out += console_->Draw(*screen, left, y, from, count);
    console_->Remember(*screen, left, y, from, count);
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
  ConsoleState::Screen* screen = ActiveScreen(*console_, fd);
  if (screen == nullptr) return Fail(ERROR_GEN_FAILURE);
  const int columns = screen->width, rows = screen->height;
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
  screen->origin_y -= scroll->Top;
  // Where the row is not known, new lines make the room: they scroll only
  // when the cursor really is on the last row.
  const std::string sequence =
      screen->known ? ScrollUpSequence(scroll->Top, fill->Attributes)
                    : Repeat("\r\n", scroll->Top) + console_->MoveTo(*screen, screen->x, screen->y);
  if (!WriteAll(fd, sequence)) return FailFromErrno();
  return kTrue;
}

BOOL PosixWinApi::SetConsoleCursorPosition(HANDLE console, Coord position) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  ConsoleState::Screen* screen = ActiveScreen(*console_, fd);
  if (screen == nullptr) return Fail(ERROR_GEN_FAILURE);
  if (position.X < 0 || position.X >= screen->width || position.Y < 0 ||
      position.Y >= screen->height) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string move = console_->MoveTo(*screen, position.X, position.Y);
  screen->x = position.X;
  screen->y = position.Y;
  if (!WriteAll(fd, move)) return FailFromErrno();
  return kTrue;
}

BOOL PosixWinApi::GetConsoleCursorInfo(HANDLE console, CursorInfo* info) {
  const int fd = ScreenFd(console);
  if (fd < 0) return Fail(ERROR_INVALID_HANDLE);
  if (info == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  // No terminal tells its cursor's shape, and whether it is visible only once
  // it was asked along with the question's first look at the cursor: until
  // then, and where it cannot tell, it counts as visible, size 25.
  dev_t device;
  const ChangedTerminal* terminal = DeviceOf(fd, device) ? FindChanged(device) : nullptr;
  info->dwSize = 25;
  info->bVisible = terminal != nullptr && !terminal->cursor_visible ? kFalse : kTrue;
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
  terminal->cursor_visible = visible;
  return kTrue;
}

namespace {

// Takes the keys at the front of the terminal's queue, waiting for one when
// there is none (a read of no keys returns at once).
BOOL TerminalKeys(PosixWinApi::ConsoleState& state, HANDLE console, InputRecord* records,
                  DWORD length, DWORD* read);

}  // namespace

BOOL PosixWinApi::ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                    DWORD* read) {
  return TerminalKeys(*console_, console, records, length, read);
}

namespace {

// After a stop and `fg` the terminal is switched again by the stop handler;
// what the question had on the screen is drawn again here.
void AfterContinue(PosixWinApi::ConsoleState& state) {
  if (g_continued == 0) return;
  g_continued = 0;
  for (PosixWinApi::ConsoleState::Screen& screen : state.screens) {
    if (!screen.active) continue;
    ChangedTerminal* terminal = FindChanged(screen.device);
    if (terminal != nullptr) state.DrawAgain(screen, *terminal);
  }
}

BOOL TerminalKeys(PosixWinApi::ConsoleState& state, HANDLE console, InputRecord* records,
                  DWORD length, DWORD* read) {
  if (read != nullptr) *read = 0;
  if (!IsTerminal(console) || !IsInputHandle(static_cast<int>(console))) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (records == nullptr || read == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const int fd = static_cast<int>(console);
  ChangedTerminal* terminal = Register(fd);
  if (terminal == nullptr) return Fail(ERROR_TOO_MANY_OPEN_FILES);
  if (!StartReading(*terminal)) return FailFromErrno();
  PosixWinApi::ConsoleState::Input& input = state.InputFor(terminal->device);
  DWORD count = 0;
  std::size_t used = 0;
  for (;;) {
    AfterContinue(state);
    const bool alive = ReadAvailable(fd, input.pending);
    count = DecodeKeys(input.pending, input.settled, records, length, used);
    if (count > 0 || length == 0) break;
    if (!alive) {
      if (input.pending.empty()) return Fail(ERROR_BROKEN_PIPE);
      input.settled = input.pending.size();  // nothing more will come
      continue;
    }
    bool interrupted = false;
    if (!input.pending.empty()) {
      // The start of a sequence (or a lone ESC): give the rest a moment.
      if (!WaitReadable(fd, kEscapeWaitMs, &interrupted) && !interrupted) {
        input.settled = input.pending.size();
      }
      continue;
    }
    // The one wait: until the terminal has a byte, or a signal came.
    if (!WaitReadable(fd, -1, &interrupted) && !interrupted) return Fail(ERROR_BROKEN_PIPE);
  }
  input.pending.erase(0, used);
  input.settled -= std::min(input.settled, used);
  *read = count;
  return kTrue;
}

}  // namespace

void PosixWinApi::RestoreConsole() {
  PutBackTerminals();
  for (int i = 0; i < g_changed_count; ++i) {
    if (g_changed[i].out_fd >= 0 && g_changed[i].out_fd != g_changed[i].fd) {
      ::close(g_changed[i].out_fd);
    }
    ::close(g_changed[i].fd);
  }
  g_changed_count = 0;
  for (ConsoleState::Screen& screen : console_->screens) screen.active = false;
}

}  // namespace tidy::win
