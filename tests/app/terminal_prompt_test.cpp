// The overwrite question on a real terminal: the program runs in a
// pseudo-terminal whose other side this test plays, with a small terminal of
// its own that keeps the screen and answers cursor-position questions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
const std::string kQuestion = "Output file already exists. Press y[enter] to overwrite.";
constexpr int kRows = 24;
constexpr int kColumns = 80;

// Just enough of a terminal for the program: text and CR LF, cursor moves,
// save and restore, scrolling, cursor visibility, and the cursor report.
class TinyTerminal {
 public:
  TinyTerminal(int row, int column)
      : row_(row), column_(column), cells_(kRows, std::vector<std::string>(kColumns, " ")) {}

  // Takes what the program wrote; returns what the terminal answers.
  std::string Feed(std::string_view bytes) {
    partial_.append(bytes);
    std::string answer;
    std::size_t i = 0;
    while (i < partial_.size()) {
      const auto c = static_cast<unsigned char>(partial_[i]);
      std::size_t length = 1;
      if (c == 0x1b) {
        length = Escape(i, answer);
        if (length == 0) break;  // the rest comes with the next bytes
      } else if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        LineFeed();
      } else {
        length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + length > partial_.size()) break;
        if (column_ == kColumns) {  // a wrap owed by the last column
          column_ = 0;
          LineFeed();
        }
        cells_[row_][column_++] = partial_.substr(i, length);
      }
      i += length;
    }
    partial_.erase(0, i);
    return answer;
  }

  std::string Row(int row) const {
    std::string text;
    for (const std::string& cell : cells_[row]) text += cell;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  bool Shows(std::string_view text) const {
    for (int row = 0; row < kRows; ++row) {
      if (Row(row).find(text) != std::string::npos) return true;
    }
    return false;
  }
  int row() const { return row_; }
  int column() const { return column_; }
  bool cursor_visible() const { return cursor_visible_; }

 private:
  void LineFeed() {
    if (++row_ == kRows) {
      ScrollUp(1);
      row_ = kRows - 1;
    }
  }
  void ScrollUp(int rows) {
    for (int n = 0; n < rows; ++n) {
      cells_.erase(cells_.begin());
      cells_.emplace_back(kColumns, " ");
    }
  }
  // The length of the escape sequence at `i`, 0 when it is not complete.
  std::size_t Escape(std::size_t i, std::string& answer) {
    if (i + 1 >= partial_.size()) return 0;
    const char kind = partial_[i + 1];
    if (kind == '7') {
      saved_row_ = row_;
      saved_column_ = column_;
      return 2;
    }
    if (kind == '8') {
      row_ = saved_row_;
      column_ = saved_column_;
      return 2;
    }
    if (kind != '[') return 2;
    std::size_t end = i + 2;
    while (end < partial_.size() && (partial_[end] < 0x40 || partial_[end] > 0x7E)) ++end;
    if (end == partial_.size()) return 0;
    const std::string parameters = partial_.substr(i + 2, end - i - 2);
    const int first = std::atoi(parameters.c_str() + (parameters.starts_with("?") ? 1 : 0));
    switch (partial_[end]) {
      case 'H': {
        const std::size_t semicolon = parameters.find(';');
        row_ = std::max(first, 1) - 1;
        column_ = semicolon == std::string::npos
                      ? 0
                      : std::max(std::atoi(parameters.c_str() + semicolon + 1), 1) - 1;
        break;
      }
      case 'S': ScrollUp(std::max(first, 1)); break;
      case 'n':
        if (first == 6) {
          answer += "\x1b[" + std::to_string(row_ + 1) + ";" +
                    std::to_string(std::min(column_, kColumns - 1) + 1) + "R";
        }
        break;
      case 'h': case 'l':
        if (parameters == "?25") cursor_visible_ = partial_[end] == 'h';
        break;
      default: break;  // colours
    }
    return end - i + 1;
  }

  int row_, column_;
  int saved_row_ = 0, saved_column_ = 0;
  bool cursor_visible_ = true;
  std::vector<std::vector<std::string>> cells_;
  std::string partial_;
};

struct TerminalRun {
  int exit_code = -1;
  TinyTerminal screen{2, 0};
  termios before{};
  termios after{};
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Runs the program with `arguments` on a fresh terminal whose cursor stands at
// the start of row 2, and types `keys` once the question shows. Standard input
// is the terminal, or the file `stdin_path` when given.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& keys,
                          const std::string& stdin_path = "") {
  TerminalRun run;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const std::string name = ::ptsname(master);
  winsize size{};
  size.ws_row = kRows;
  size.ws_col = kColumns;
  ::ioctl(master, TIOCSWINSZ, &size);
  // Held open so the settings can still be read once the program is gone.
  const int slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
  ::tcgetattr(slave, &run.before);

  std::vector<std::string> argv_bytes = {kBinary};
  argv_bytes.insert(argv_bytes.end(), arguments.begin(), arguments.end());
  const pid_t child = StartChild(argv_bytes, [&] {
    ::setsid();
    const int terminal = ::open(name.c_str(), O_RDWR);
    ::ioctl(terminal, TIOCSCTTY, 0);
    const int input = stdin_path.empty() ? terminal : ::open(stdin_path.c_str(), O_RDONLY);
    ::dup2(input, 0);
    ::dup2(terminal, 1);
    ::dup2(terminal, 2);
  });
  if (child < 0) {
    ::close(slave);
    ::close(master);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool typed = false;
  int status = 0;
  bool ended = false;
  while (true) {
    pollfd wait{master, POLLIN, 0};
    if (::poll(&wait, 1, 20) > 0 && (wait.revents & POLLIN) != 0) {
      char buffer[1024];
      const ssize_t got = ::read(master, buffer, sizeof buffer);
      if (got > 0) {
        const std::string answer = run.screen.Feed({buffer, static_cast<std::size_t>(got)});
        if (!answer.empty()) (void)!::write(master, answer.data(), answer.size());
      }
      continue;  // drain everything before looking at the child
    }
    if (ended) break;
    if (!typed && run.screen.Shows(kQuestion)) {
      (void)!::write(master, keys.data(), keys.size());
      typed = true;
    }
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end; screen row 2: " << run.screen.Row(2);
      break;
    }
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ::tcgetattr(slave, &run.after);
  ::close(slave);
  ::close(master);
  return run;
}

struct PromptCase {
  const char* name;
  std::string keys;
  int exit_code;
  std::string answer_shown;  // what stands after the question
};
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class TerminalPromptTest : public ::testing::TestWithParam<PromptCase> {};

TEST_P(TerminalPromptTest, TheAnswerIsTypedOnTheTerminal) {
  const PromptCase& c = GetParam();
  TempDir dir;
  WriteFileBytes(dir / "in", "ab\x01" "c\n");
  WriteFileBytes(dir / "out", "old output");

  const TerminalRun run = RunOnTerminal({dir / "in", dir / "out", "-oprompt"}, c.keys);

  EXPECT_EQ(run.exit_code, c.exit_code);
  // Drawn at the cursor, the answer right behind it, then the next row.
  EXPECT_EQ(run.screen.Row(2), kQuestion + c.answer_shown);
  if (c.exit_code == 0) {
    EXPECT_EQ(ReadFileBytes(dir / "out"), "ab c ");
    EXPECT_EQ(run.screen.Row(3), "");
  } else {
    EXPECT_EQ(ReadFileBytes(dir / "out"), "old output");
    EXPECT_EQ(run.screen.Row(3),
              "User requested to leave output file alone. Operation cancelled.");
    EXPECT_EQ(run.screen.Row(4), "ErrorLevel: 9");
  }
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  EXPECT_TRUE(run.screen.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TerminalPromptTest,
    ::testing::Values(PromptCase{"Y", "y\r", 0, "y"}, PromptCase{"CapitalY", "Y\r", 0, "Y"},
                      PromptCase{"N", "n\r", 9, "n"}, PromptCase{"Yes", "yes\r", 9, "yes"},
                      PromptCase{"BackspaceEditsTheAnswer", "n\x7fy\r", 0, "y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalPrompt, TheAnswerComesFromTheTerminalNotFromRedirectedInput) {
  TempDir dir;
  WriteFileBytes(dir / "in", "data");
  WriteFileBytes(dir / "out", "old output");
  WriteFileBytes(dir / "answers", "y\r\ny\n");

  const TerminalRun run =
      RunOnTerminal({dir / "in", dir / "out", "-oprompt"}, "n\r", dir / "answers");

  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "old output");
  EXPECT_EQ(run.screen.Row(2), kQuestion + "n");
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
}

}  // namespace
}  // namespace tidy::testing
