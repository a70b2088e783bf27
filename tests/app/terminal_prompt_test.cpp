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
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/answer_cases.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
constexpr int kRows = 24;
constexpr int kColumns = 80;

// Just enough of a terminal for the program: text, CR and LF, cursor moves
// (absolute and relative), save and restore, scrolling, cursor visibility, a
// wrap owed at the right edge, and the cursor and cursor-mode reports (which
// the runner sends when and as its script says).
class TinyTerminal {
 public:
  TinyTerminal(int row, int column)
      : row_(row), column_(column), cells_(kRows, std::vector<std::string>(kColumns, " ")) {}

  // Takes what the program wrote.
  void Feed(std::string_view bytes) {
    partial_.append(bytes);
    std::size_t i = 0;
    while (i < partial_.size()) {
      const auto c = static_cast<unsigned char>(partial_[i]);
      std::size_t length = 1;
      if (c == 0x1b) {
        length = Escape(i);
        if (length == 0) break;  // the rest comes with the next bytes
      } else if (c == '\r') {
        column_ = 0;
      } else if (c == '\n') {
        column_ = std::min(column_, kColumns - 1);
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
  }
  // The report a terminal gives now (a cursor past the edge is in the last column).
  std::string CursorReport() const {
    return "\x1b[" + std::to_string(row_ + 1) + ";" +
           std::to_string(std::min(column_, kColumns - 1) + 1) + "R";
  }
  int cursor_questions() const { return cursor_questions_; }
  int mode_questions() const { return mode_questions_; }

  std::string Row(int row) const {
    std::string text;
    for (const std::string& cell : cells_[row]) text += cell;
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  int Find(std::string_view text) const {
    for (int row = 0; row < kRows; ++row) {
      if (Row(row).find(text) != std::string::npos) return row;
    }
    return -1;
  }
  bool Shows(std::string_view text) const { return Find(text) >= 0; }
  int RowsWith(std::string_view text) const {
    int rows = 0;
    for (int row = 0; row < kRows; ++row) rows += Row(row).find(text) != std::string::npos;
    return rows;
  }
  std::string Screen() const {
    std::string text;
    for (int row = 0; row < kRows; ++row) text += Row(row) + "\n";
    return text;
  }
  bool cursor_visible() const { return cursor_visible_; }
  void set_cursor_visible(bool visible) { cursor_visible_ = visible; }
  int times_shown() const { return times_shown_; }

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
  std::size_t Escape(std::size_t i) {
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
    const int count = std::max(first, 1);
    switch (partial_[end]) {
      case 'H': {
        const std::size_t semicolon = parameters.find(';');
        row_ = count - 1;
        column_ = semicolon == std::string::npos
                      ? 0
                      : std::max(std::atoi(parameters.c_str() + semicolon + 1), 1) - 1;
        break;
      }
      case 'A': row_ = std::max(row_ - count, 0); break;
      case 'B': row_ = std::min(row_ + count, kRows - 1); break;
      case 'C': column_ = std::min(column_ + count, kColumns - 1); break;
      case 'D': column_ = std::max(std::min(column_, kColumns - 1) - count, 0); break;
      case 'S': ScrollUp(count); break;
      case 'n': cursor_questions_ += first == 6; break;
      case 'p': mode_questions_ += parameters == "?25$"; break;
      case 'h': case 'l':
        if (parameters == "?25") {
          cursor_visible_ = partial_[end] == 'h';
          times_shown_ += cursor_visible_;
        }
        break;
      default: break;  // colours
    }
    return end - i + 1;
  }

  int row_, column_;
  int saved_row_ = 0, saved_column_ = 0;
  bool cursor_visible_ = true;
  int times_shown_ = 0;
  int cursor_questions_ = 0, mode_questions_ = 0;
  std::vector<std::vector<std::string>> cells_;
  std::string partial_;
};

struct Keys {
  int at_ms;  // after the first cursor question
  std::string bytes;
};

// How the terminal behaves and what the user does.
struct Script {
  std::string typed_ahead{};    // typed before the program starts
  int reply_after_ms = 0;     // -1: the cursor question is never answered
  std::string reply{};          // sent instead of the true report when not empty
  std::vector<Keys> timeline{}; // typed relative to the first cursor question
  std::string keys{};           // typed once the question shows
  bool tells_cursor_mode = false;  // answers DECRQM for the cursor
  bool cursor_hidden = false;
  bool quiet_streams = false; // standard output and error go to /dev/null
  std::string stdin_path{};
  std::string screen_before{};  // what stood on the screen at the start
  bool job_control = false;   // run by a tiny shell, so that Ctrl+Z stops it
  // With job control: Ctrl+Z once the question shows this typed behind it.
  std::string stop_after{};
  std::string after_continue{}; // typed after `fg`, once the question shows again
  int signal_at_question = 0; // sent once the question shows and `keys` are typed
};

struct TerminalRun {
  int exit_code = -1;
  int signal = 0;
  TinyTerminal screen{2, 0};
  termios before{};
  termios after{};
  termios while_stopped{};
  bool stopped = false;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// In the child: a tiny shell that runs the program as a foreground job,
// tells `status` when it stops ('S'), resumes it on 'F' from `control` as
// `fg` does, and ends with its status.
[[noreturn]] void TinyShell(int terminal, int status, int control,
                            const std::function<void()>& exec_program) {
  ::signal(SIGTTOU, SIG_IGN);
  const pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::signal(SIGTTOU, SIG_DFL);
    exec_program();
  }
  ::setpgid(job, job);
  ::tcsetpgrp(terminal, job);
  int wait_status = 0;
  while (::waitpid(job, &wait_status, WUNTRACED) == job && WIFSTOPPED(wait_status)) {
    ::tcsetpgrp(terminal, ::getpgrp());
    (void)!::write(status, "S", 1);
    char go;
    if (::read(control, &go, 1) != 1) break;
    ::tcsetpgrp(terminal, job);
    ::kill(-job, SIGCONT);
  }
  if (WIFSIGNALED(wait_status)) ::_exit(128 + WTERMSIG(wait_status));
  ::_exit(WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 127);
}

// Runs the program with `arguments` on a fresh terminal whose cursor stands at
// the start of row 2 (after `screen_before`), playing the terminal and the user
// as `script` says.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const Script& script) {
  TerminalRun run;
  const PseudoTerminal tty = OpenPseudoTerminal(kRows, kColumns);
  if (tty.master < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const int master = tty.master;
  const int slave = tty.slave;
  const std::string& name = tty.name;
  ::tcgetattr(slave, &run.before);
  run.screen.Feed(script.screen_before);
  run.screen.set_cursor_visible(!script.cursor_hidden);
  if (!script.typed_ahead.empty()) {
    (void)!::write(master, script.typed_ahead.data(), script.typed_ahead.size());
  }
  int status_pipe[2], control_pipe[2];
  if (::pipe(status_pipe) != 0 || ::pipe(control_pipe) != 0) {
    ADD_FAILURE() << "no pipes";
    return run;
  }

  std::vector<std::string> argv_bytes = {kBinary};
  argv_bytes.insert(argv_bytes.end(), arguments.begin(), arguments.end());
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int terminal = ::open(name.c_str(), O_RDWR);
    ::ioctl(terminal, TIOCSCTTY, 0);
    const auto exec_program = [&] {
      const int input =
          script.stdin_path.empty() ? terminal : ::open(script.stdin_path.c_str(), O_RDONLY);
      const int output = script.quiet_streams ? ::open("/dev/null", O_WRONLY) : terminal;
      ::dup2(input, 0);
      ::dup2(output, 1);
      ::dup2(output, 2);
      std::vector<char*> argv;
      for (std::string& argument : argv_bytes) argv.push_back(argument.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    };
    if (script.job_control) TinyShell(terminal, status_pipe[1], control_pipe[0], exec_program);
    exec_program();
  }
  ::close(status_pipe[1]);
  ::close(control_pipe[0]);

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  Clock::time_point asked{};
  bool was_asked = false, replied = false, typed = false, continued = false;
  bool stop_typed = false;
  std::size_t next_keys = 0;
  int status = 0;
  bool ended = false;
  const auto type = [master](const std::string& bytes) {
    (void)!::write(master, bytes.data(), bytes.size());
  };
  while (true) {
    pollfd wait[2] = {{master, POLLIN, 0}, {status_pipe[0], POLLIN, 0}};
    if (::poll(wait, 2, 5) > 0) {
      if ((wait[0].revents & POLLIN) != 0) {
        char buffer[1024];
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0) {
          const int modes_before = run.screen.mode_questions();
          run.screen.Feed({buffer, static_cast<std::size_t>(got)});
          if (run.screen.mode_questions() > modes_before && script.tells_cursor_mode) {
            type(script.cursor_hidden ? "\x1b[?25;2$y" : "\x1b[?25;1$y");
          }
          if (!was_asked && run.screen.cursor_questions() > 0) {
            was_asked = true;
            asked = Clock::now();
          }
        }
        continue;  // drain everything before acting
      }
      if ((wait[1].revents & POLLIN) != 0) {
        char stopped;
        if (::read(status_pipe[0], &stopped, 1) == 1) {
          run.stopped = true;
          ::tcgetattr(slave, &run.while_stopped);
          (void)!::write(control_pipe[1], "F", 1);
          continued = true;
        }
        continue;
      }
    }
    if (ended) break;
    const auto now = Clock::now();
    const int since_asked = was_asked ? static_cast<int>(std::chrono::duration_cast<
                                            std::chrono::milliseconds>(now - asked).count())
                                      : -1;
    if (was_asked && !replied && script.reply_after_ms >= 0 &&
        since_asked >= script.reply_after_ms) {
      type(script.reply.empty() ? run.screen.CursorReport() : script.reply);
      replied = true;
    }
    if (was_asked && next_keys < script.timeline.size() &&
        since_asked >= script.timeline[next_keys].at_ms) {
      type(script.timeline[next_keys++].bytes);
    }
    if (!typed && run.screen.Shows(kQuestion)) {
      type(script.keys);
      if (script.signal_at_question != 0) ::kill(child, script.signal_at_question);
      typed = true;
    }
    if (script.job_control && !stop_typed && run.screen.Shows(kQuestion + script.stop_after)) {
      type("\x1a");
      stop_typed = true;
    }
    if (continued && run.screen.RowsWith(kQuestion) >= 2) {
      type(script.after_continue);  // the question is drawn again
      continued = false;
    }
    ended = ::waitpid(child, &status, WNOHANG) == child;
    if (!ended && now > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ADD_FAILURE() << "the program did not end; screen:\n" << run.screen.Screen();
      break;
    }
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  if (script.job_control && run.exit_code > 128) {
    run.signal = run.exit_code - 128;
    run.exit_code = -1;
  }
  ::tcgetattr(slave, &run.after);
  for (const int fd : {slave, master, status_pipe[0], control_pipe[1]}) ::close(fd);
  return run;
}

// Runs `-oprompt` over an existing output with `script`.
struct PromptRun {
  TempDir dir;
  TerminalRun run;
  bool Replaced() const { return ReadFileBytes(dir / "out") == kAnswerReplaced; }
  bool Untouched() const { return ReadFileBytes(dir / "out") == kAnswerOld; }
};
std::unique_ptr<PromptRun> Prompt(const Script& script) {
  auto prompt = std::make_unique<PromptRun>();
  WriteFileBytes(prompt->dir / "in", kAnswerInput);
  WriteFileBytes(prompt->dir / "out", kAnswerOld);
  prompt->run = RunOnTerminal({prompt->dir / "in", prompt->dir / "out", "-oprompt"}, script);
  return prompt;
}

class TerminalPromptTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalPromptTest, TheAnswerIsTypedOnTheTerminal) {
  const AnswerCase& c = GetParam();
  Script script;
  script.keys = c.keys;
  const auto prompt = Prompt(script);
  const TerminalRun& run = prompt->run;

  EXPECT_EQ(run.exit_code, c.exit_code);
  // Drawn at the cursor, the answer right behind it, then the next row.
  ExpectAnswered(c, run.screen, 2, ReadFileBytes(prompt->dir / "out"));
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  EXPECT_TRUE(run.screen.cursor_visible());
}

INSTANTIATE_TEST_SUITE_P(Answers, TerminalPromptTest, ::testing::ValuesIn(kAnswerCases),
                         AnswerCaseName);

TEST(TerminalPrompt, TheAnswerComesFromTheTerminalNotFromRedirectedInput) {
  TempDir dir;
  WriteFileBytes(dir / "in", "data");
  WriteFileBytes(dir / "out", "old output");
  WriteFileBytes(dir / "answers", "y\r\ny\n");

  Script script;
  script.keys = "n\r";
  script.stdin_path = dir / "answers";
  const TerminalRun run = RunOnTerminal({dir / "in", dir / "out", "-oprompt"}, script);

  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(ReadFileBytes(dir / "out"), "old output");
  EXPECT_EQ(run.screen.Row(2), kQuestion + "n");
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
}

// With "-i" the question names each file before it is replaced; an answer
// other than y leaves that file, and the next is still asked about.
TEST(TerminalPrompt, InPlaceAsksBeforeEachFile) {
  TempDir dir;
  WriteFileBytes(dir / "first", "one\x01");
  WriteFileBytes(dir / "second", "two\x01");
  WriteFileBytes(dir / "third", "three\x01");
  Script script;
  script.typed_ahead = "y\rn\ry\r";
  const TerminalRun run =
      RunOnTerminal({"-i", "-oprompt", dir / "first", dir / "second", dir / "third"}, script);
  EXPECT_EQ(run.exit_code, 9);
  EXPECT_EQ(ReadFileBytes(dir / "first"), "one ");
  EXPECT_EQ(ReadFileBytes(dir / "second"), "two\x01");
  EXPECT_EQ(ReadFileBytes(dir / "third"), "three ");
  std::string screen;
  // Rows joined as they stand, so that a line wrapped at the edge reads whole.
  for (int row = 0; row < kRows; ++row) screen += run.screen.Row(row);
  for (const char* name : {"first", "second", "third"}) {
    EXPECT_NE(screen.find("Replace " + (dir / name) + " by its cleaned copy?"), std::string::npos)
        << screen;
  }
  EXPECT_NE(screen.find("User requested to leave output file alone. Operation cancelled.: " +
                        (dir / "second") + ": left as it was"),
            std::string::npos)
      << screen;
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
}

// Slow, silent and odd terminals: whatever the terminal does with the cursor
// question, the question is shown, every key typed counts in order, and what
// counts is shown.
struct TerminalCase {
  const char* name;
  Script script;
  int exit_code;
  std::string shown;  // what stands behind the question
};
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << c.name; }

class OddTerminalTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(OddTerminalTest, TheAnswerCheckedIsTheAnswerTypedAndShown) {
  const TerminalCase& c = GetParam();
  const auto prompt = Prompt(c.script);
  const TerminalRun& run = prompt->run;

  EXPECT_EQ(run.exit_code, c.exit_code);
  EXPECT_TRUE(c.exit_code == 0 ? prompt->Replaced() : prompt->Untouched());
  const int row = run.screen.Find(kQuestion);
  ASSERT_GE(row, 0) << run.screen.Screen();
  EXPECT_TRUE(run.screen.Row(row).ends_with(kQuestion + c.shown)) << run.screen.Screen();
  if (!c.script.screen_before.empty()) {
    EXPECT_EQ(run.screen.Row(2), c.script.screen_before) << "what stood there was overwritten";
  }
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
  EXPECT_EQ(run.screen.cursor_visible(), !c.script.cursor_hidden);
  if (c.script.cursor_hidden) {
    EXPECT_GT(run.screen.times_shown(), 0) << "the cursor was hidden while the answer was typed";
  }
}

const std::string kTwentyDigits = "\x1b[12345678901234567890;1R";

INSTANTIATE_TEST_SUITE_P(
    Terminals, OddTerminalTest,
    ::testing::Values(
        TerminalCase{"LateReplyYesTypedAcrossIt",
                     {.reply_after_ms = 150,
                      .timeline = {{0, "y"}, {120, "e"}, {240, "s"}, {360, "\r"}}},
                     9, "yes"},
        TerminalCase{"LateReplyBackspaceTypedAcrossIt",
                     {.reply_after_ms = 150,
                      .timeline = {{0, "y"}, {120, "\x7f"}, {240, "n"}, {360, "\r"}}},
                     9, "n"},
        TerminalCase{"LateReplyFastKeys",
                     {.reply_after_ms = 80,
                      .timeline = {{0, "y"}, {30, "e"}, {60, "s"}, {90, "\r"}}},
                     9, "yes"},
        TerminalCase{"NoReplyN", {.reply_after_ms = -1, .keys = "n\r"}, 9, "n"},
        TerminalCase{"NoReplyY", {.reply_after_ms = -1, .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyAfterTheWait", {.reply_after_ms = 900, .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyGarbageIsTyping", {.reply = "garbage", .keys = "y\r"}, 9, "garbagey"},
        TerminalCase{"ReplyWithoutNumbers", {.reply = "\x1b[R", .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyWithoutNumbersN", {.reply = "\x1b[R", .keys = "n\r"}, 9, "n"},
        TerminalCase{"ReplyOnlySemicolon", {.reply = "\x1b[;R", .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyNegative", {.reply = "\x1b[-5;3R", .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyThreeNumbers", {.reply = "\x1b[1;1;1R", .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyTwentyDigits", {.reply = kTwentyDigits, .keys = "y\r"}, 0, "y"},
        TerminalCase{"ReplyWithoutFinalR", {.reply = "\x1b[3;1", .keys = "y\r"}, 0, "y"},
        TerminalCase{"TypedAheadThenEnter", {.typed_ahead = "Y", .keys = "\r"}, 0, "Y"},
        TerminalCase{"EnterTypedAhead", {.typed_ahead = "y\r"}, 0, "y"},
        TerminalCase{"RefusalTypedAhead", {.typed_ahead = "q\r"}, 9, "q"},
        TerminalCase{"CtrlSIsIgnored", {.keys = "\x13y\r"}, 0, "y"},
        TerminalCase{"HouseGlyphIsByte127", {.keys = "\xe2\x8c\x82\r"}, 9, "\xe2\x8c\x82"},
        TerminalCase{"CharacterOutsideTheCodePageShows", {.keys = "y\xe4\xb8\xad\r"}, 9, "y?"},
        TerminalCase{"StreamsRedirected", {.keys = "y\r", .quiet_streams = true}, 0, "y"},
        TerminalCase{"CursorPastTheRightEdge",
                     {.keys = "y\r", .screen_before = std::string(80, '0')}, 0, "y"},
        TerminalCase{"NoReplyCursorPastTheRightEdge",
                     {.reply_after_ms = -1, .keys = "y\r", .screen_before = std::string(80, '0')},
                     0, "y"},
        TerminalCase{"HiddenCursor",
                     {.keys = "y\r", .tells_cursor_mode = true, .cursor_hidden = true}, 0, "y"}),
    [](const auto& p) { return std::string(p.param.name); });

// A signal at the question ends the run by that signal: nothing is replaced
// and the terminal is as it was.
struct SignalCase {
  const char* name;
  std::string keys;
  int sent;  // 0: the keys raise it
  int ended_by;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalAtQuestionTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalAtQuestionTest, EndsTheRunWithTheTerminalAsItWas) {
  const SignalCase& c = GetParam();
  const auto prompt = Prompt({.keys = c.keys, .signal_at_question = c.sent});

  EXPECT_EQ(prompt->run.signal, c.ended_by);
  EXPECT_TRUE(prompt->Untouched());
  EXPECT_TRUE(SameSettings(prompt->run.before, prompt->run.after)) << "the terminal was left changed";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtQuestionTest,
    ::testing::Values(SignalCase{"CtrlC", "y\x03", 0, SIGINT},
                      SignalCase{"CtrlBackslash", "\x1c", 0, SIGQUIT},
                      SignalCase{"Usr1", "y", SIGUSR1, SIGUSR1},
                      SignalCase{"Alrm", "", SIGALRM, SIGALRM},
                      SignalCase{"Term", "", SIGTERM, SIGTERM},
                      SignalCase{"Hup", "", SIGHUP, SIGHUP}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TerminalPrompt, StoppedAndContinuedTheQuestionStillTakesItsAnswer) {
  const auto prompt = Prompt(
      {.keys = "n", .job_control = true, .stop_after = "n", .after_continue = "y\r"});
  const TerminalRun& run = prompt->run;

  ASSERT_TRUE(run.stopped) << run.screen.Screen();
  EXPECT_TRUE(SameSettings(run.before, run.while_stopped)) << "stopped with the terminal changed";
  EXPECT_EQ(run.exit_code, 9);  // what was typed before the stop counts: "ny"
  EXPECT_TRUE(prompt->Untouched());
  // Drawn again after `fg`, with what had been typed.
  EXPECT_EQ(run.screen.RowsWith(kQuestion + "n"), 2) << run.screen.Screen();
  EXPECT_TRUE(run.screen.Shows(kQuestion + "ny")) << run.screen.Screen();
  EXPECT_TRUE(SameSettings(run.before, run.after)) << "the terminal was left changed";
}

TEST(TerminalPrompt, StoppedAndContinuedAYesReplaces) {
  const auto prompt = Prompt({.job_control = true, .after_continue = "y\r"});
  EXPECT_TRUE(prompt->run.stopped);
  EXPECT_EQ(prompt->run.exit_code, 0);
  EXPECT_TRUE(prompt->Replaced());
  EXPECT_TRUE(SameSettings(prompt->run.before, prompt->run.after));
}

}  // namespace
}  // namespace tidy::testing
