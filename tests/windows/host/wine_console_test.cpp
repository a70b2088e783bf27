// The overwrite question in a console under Wine. This is a Linux program:
// it starts tidybytes.exe with wine64 on a pseudo-terminal (Wine then gives
// the program a console drawn on that terminal), plays the user on the
// terminal's other side, and keeps a small model of the screen.
//   wine_console_test PROGRAM.exe WINE_RUN WINE_PREFIX [gtest options]
//
// What Wine 8 does on a terminal, as seen here:
// - It never asks the terminal where the cursor is and needs no reply: its
//   console starts with the cursor at the top left of its own buffer and
//   draws with relative moves only (CR, CR LF, ESC[nC, BS, ESC[K), so its
//   top left is wherever the terminal's cursor stood.
// - Each write is wrapped in ESC[?25l ... ESC[?25h. The question comes as
//   ESC[?25l, the text, CR, ESC[?25h, ESC[56C; a typed `y` as
//   ESC[?25l y BS ESC[?25h ESC[1C; Backspace as
//   BS ESC[?25l ESC[K ESC[?25h ESC[1C BS; Enter as CR CR LF (the terminal's
//   own LF to CR LF still on).
// - Wine changes the terminal's settings only as the question starts waiting
//   (the program sets the console's input mode and reads a key), about 10 ms
//   after it is drawn: then no echo, no line editing, no CR-to-LF, no IXON,
//   ISIG kept (c_iflag 0, c_lflag ISIG|ECHOE|ECHOK|ECHOCTL|ECHOKE). A run
//   that asks nothing leaves them alone. They are set back as found only when
//   the program ends, whether or not the program set the console's input
//   mode back after the answer (tried: a build that leaves it changed looks
//   the same here), so that is checked over the memory console
//   (tests/console/line_input_test.cpp). Keys typed before the question
//   waits meet the terminal's own line editing: echoed by the terminal, and
//   Enter arrives as LF, which ends no line.
// - With standard output and error sent to a file, the program's question
//   (drawn on "CONOUT$") does not reach the terminal at all, although Wine
//   still reads the keys from it; on Windows the console window shows it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/answer_cases.h"
#include "support/pseudo_terminal.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

// From the command line (main).
std::string program, wine_run, wine_prefix;

constexpr int kRows = 24;
constexpr int kColumns = 80;

// The screen as a terminal shows what Wine writes: text, CR, LF, BS, cursor
// moves, erasing and cursor visibility; other sequences change nothing here.
class Screen {
 public:
  Screen() : cells_(kRows, std::string(kColumns, ' ')) {}

  void Feed(std::string_view bytes) {
    transcript_.append(bytes);
    partial_.append(bytes);
    std::size_t i = 0;
    while (i < partial_.size()) {
      const char c = partial_[i];
      std::size_t length = 1;
      if (c == '\x1b') {
        length = Escape(i);
        if (length == 0) break;  // the rest comes with the next bytes
      } else if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        LineFeed();
      } else if (c == '\b') {
        column_ = std::max(std::min(column_, kColumns - 1) - 1, 0);
      } else if (static_cast<unsigned char>(c) >= 0x20) {
        if (column_ == kColumns) {  // a wrap owed by the last column
          column_ = 0;
          LineFeed();
        }
        cells_[row_][column_++] = c;
      }
      i += length;
    }
    partial_.erase(0, i);
  }

  std::string Row(int row) const {
    const std::string& text = cells_[row];
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool Shows(std::string_view text) const {
    return std::any_of(cells_.begin(), cells_.end(),
                       [&](const std::string& row) { return row.find(text) != row.npos; });
  }
  bool cursor_visible() const { return cursor_visible_; }
  // The rows and every byte received, for a failure's message.
  std::string Dump() const {
    std::string text;
    for (int row = 0; row < kRows; ++row) text += Row(row) + "\n";
    text += "bytes:";
    for (const char c : transcript_) {
      const auto value = static_cast<unsigned char>(c);
      if (value >= 0x20 && value < 0x7f) {
        text += c;
      } else {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", value);
        text += escaped;
      }
    }
    return text;
  }

 private:
  void LineFeed() {
    column_ = std::min(column_, kColumns - 1);
    if (++row_ == kRows) {
      cells_.erase(cells_.begin());
      cells_.emplace_back(kColumns, ' ');
      row_ = kRows - 1;
    }
  }
  // The length of the escape sequence at `i`, 0 when it is not complete.
  std::size_t Escape(std::size_t i) {
    if (i + 1 >= partial_.size()) return 0;
    if (partial_[i + 1] != '[') return 2;
    std::size_t end = i + 2;
    while (end < partial_.size() && (partial_[end] < 0x40 || partial_[end] > 0x7e)) ++end;
    if (end == partial_.size()) return 0;
    const std::string parameters = partial_.substr(i + 2, end - i - 2);
    const int count = std::max(std::atoi(parameters.c_str()), 1);
    const int column = std::min(column_, kColumns - 1);
    switch (partial_[end]) {
      case 'A': row_ = std::max(row_ - count, 0); break;
      case 'B': row_ = std::min(row_ + count, kRows - 1); break;
      case 'C': column_ = std::min(column + count, kColumns - 1); break;
      case 'D': column_ = std::max(column - count, 0); break;
      case 'H': {
        const std::size_t semicolon = parameters.find(';');
        row_ = std::min(count, kRows) - 1;
        column_ = semicolon == parameters.npos
                      ? 0
                      : std::clamp(std::atoi(parameters.c_str() + semicolon + 1), 1, kColumns) - 1;
        break;
      }
      case 'K': cells_[row_].replace(column, kColumns - column, kColumns - column, ' '); break;
      case 'h': case 'l':
        if (parameters == "?25") cursor_visible_ = partial_[end] == 'h';
        break;
      default: break;
    }
    return end - i + 1;
  }

  std::vector<std::string> cells_;
  int row_ = 0, column_ = 0;
  bool cursor_visible_ = true;
  std::string partial_, transcript_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

struct ConsoleRun {
  int exit_code = -1;
  Screen screen;
  termios before{}, after{};
};

// The two lines a shell would have shown before the run; the cursor then
// stands at the start of row 2, where the question belongs.
const char* const kEarlierRows[] = {"$ ls", "$ wine64 tidybytes.exe in out -oprompt"};

// Runs tidybytes.exe `arguments` in `dir` on a fresh 80x24 terminal and
// types `keys` once the question shows and waits (the terminal's settings
// changed). With `streams_to_file` standard output and error go to
// dir/streams and the keys are typed once the question waits, since it does
// not show there.
ConsoleRun RunInConsole(const TempDir& dir, const std::vector<std::string>& arguments,
                        const std::string& keys, bool streams_to_file = false) {
  ConsoleRun run;
  for (const char* row : kEarlierRows) run.screen.Feed(std::string(row) + "\r\n");
  const PseudoTerminal tty = OpenPseudoTerminal(kRows, kColumns);
  if (tty.master < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const int master = tty.master;
  const int slave = tty.slave;
  const std::string& name = tty.name;
  ::tcgetattr(slave, &run.before);

  std::vector<std::string> argv = {wine_run, "--tty", wine_prefix, program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const std::string streams = dir / "streams";
  const pid_t child = StartChild(argv, [&] {
    ::setsid();
    const int terminal = ::open(name.c_str(), O_RDWR);
    if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) GiveUpInChild("terminal");
    const int output =
        streams_to_file ? ::open(streams.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : terminal;
    if (output < 0 || ::dup2(terminal, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
      GiveUpInChild("standard streams");
    }
    if (::chdir(dir.Path().c_str()) != 0) GiveUpInChild("chdir");
  });
  if (child < 0) {
    ::close(slave);
    ::close(master);
    return run;
  }

  using Clock = std::chrono::steady_clock;
  // The first run in a new prefix creates it, which takes a while.
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  bool typed = false;
  int status = 0;
  Clock::time_point ended{};
  while (true) {
    pollfd wait{master, POLLIN, 0};
    if (::poll(&wait, 1, 20) > 0 && (wait.revents & POLLIN) != 0) {
      char buffer[1024];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        run.screen.Feed({buffer, static_cast<std::size_t>(got)});
        continue;  // everything there before acting on it
      }
    }
    // What was written before the end is read before stopping.
    if (ended != Clock::time_point{}) {
      if (Clock::now() - ended > std::chrono::milliseconds(200)) break;
      continue;
    }
    // Keys typed before the question waits would meet the terminal's own
    // line editing: Wine sets the terminal's mode only when the program sets
    // the console's input mode, as the question starts waiting.
    termios now{};
    ::tcgetattr(slave, &now);
    const bool waits = !SameSettings(now, run.before);
    if (!typed && waits && (streams_to_file || run.screen.Shows(kQuestion))) {
      (void)!::write(master, keys.data(), keys.size());
      typed = true;
    }
    if (::waitpid(child, &status, WNOHANG) == child) {
      ended = Clock::now();
    } else if (Clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end; screen:\n" << run.screen.Dump();
      break;
    }
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  ::tcgetattr(slave, &run.after);
  ::close(slave);
  ::close(master);
  return run;
}

std::set<std::string> Entries(const TempDir& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class WineConsoleTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(WineConsoleTest, TheQuestionIsAnsweredInTheConsole) {
  const AnswerCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in", kAnswerInput);
  WriteFileBytes(dir / "out", kAnswerOld);

  const ConsoleRun run = RunInConsole(dir, {"in", "out", "-oprompt"}, c.keys);
  const std::string screen = run.screen.Dump();

  EXPECT_EQ(run.exit_code, c.exit_code) << screen;
  // At the cursor, with the rows before it as they were.
  EXPECT_EQ(run.screen.Row(0), kEarlierRows[0]) << screen;
  EXPECT_EQ(run.screen.Row(1), kEarlierRows[1]) << screen;
  ExpectAnswered(c, run.screen, 2, ReadFileBytes(dir / "out"), screen);
  EXPECT_EQ(ReadFileBytes(dir / "in"), kAnswerInput);
  EXPECT_EQ(Entries(dir), (std::set<std::string>{"in", "out"}));
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  EXPECT_TRUE(run.screen.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Answers, WineConsoleTest, ::testing::ValuesIn(kAnswerCases),
                         AnswerCaseName);

// With both standard streams sent elsewhere the program still asks on the
// console ("CONOUT$" and "CONIN$") instead of counting the question as
// declined; the answer typed there counts, and no line reaches the file.
TEST(WineConsole, WithBothStreamsInAFileTheConsoleIsStillAsked) {
  for (const char* keys : {"y\r", "n\r"}) {
    TempDir dir;
    WriteFileBytes(dir / "in", kAnswerInput);
    WriteFileBytes(dir / "out", kAnswerOld);
    const ConsoleRun run = RunInConsole(dir, {"in", "out", "-oprompt"}, keys, true);
    const bool yes = keys[0] == 'y';
    EXPECT_EQ(run.exit_code, yes ? 0 : 9) << keys;
    EXPECT_EQ(ReadFileBytes(dir / "out"), yes ? kAnswerReplaced : kAnswerOld) << keys;
    EXPECT_EQ(ReadFileBytes(dir / "streams"),
              yes ? "" : kDeclined + "\r\nErrorLevel: 9\r\n")
        << keys;
    EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  }
}

// The console as the output: a device, written as it stands, with no
// question even with -oprompt; nothing is created in the folder.
TEST(WineConsole, TheConsoleAsTheOutputShowsTheCopy) {
  for (const std::string name : {"CON", "CONOUT$", "con.txt"}) {
    TempDir dir;
    WriteFileBytes(dir / "in", "shown\x01here");
    const ConsoleRun run = RunInConsole(dir, {"in", name, "-oprompt"}, "");
    const std::string screen = run.screen.Dump();
    EXPECT_EQ(run.exit_code, 0) << name << screen;
    EXPECT_EQ(run.screen.Row(2).rfind("shown here", 0), 0u) << name << screen;
    EXPECT_FALSE(run.screen.Shows(kQuestion)) << name;
    EXPECT_EQ(Entries(dir), std::set<std::string>{"in"}) << name;
    EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  }
}

}  // namespace
}  // namespace tidy::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PROGRAM.exe WINE_RUN WINE_PREFIX [gtest options]\n", argv[0]);
    return 2;
  }
  tidy::testing::program = argv[1];
  tidy::testing::wine_run = argv[2];
  tidy::testing::wine_prefix = argv[3];
  return RUN_ALL_TESTS();
}
