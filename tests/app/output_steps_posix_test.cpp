// The replacement of an output, call by call: a run killed, failing, raced
// by a second run or met by a file planted at the name at any of its system
// calls leaves at the name the old output whole (nothing, when there was
// none) or the new one whole, and nothing of its own beside it. Each case
// runs both ways of making the copy: an unnamed file (O_TMPFILE), and (file
// systems without unnamed files) a file under a name of its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/replacement_calls.h"
#include "support/run_harness.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;
const std::string kOld = "old output\n";

class Replacing : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Three chunks: three writes.
    const std::string input = RandomBytes(2'500'000, 7);
    WriteFileBytes(dir_ / "in", input);
    new_ = Translated(input);
    WriteFileBytes(dir_ / "second", "second\x02");
  }
  bool Unnamed() const { return GetParam(); }
  std::string Out() const { return dir_ / "out"; }
  RunOutcome Run() { return RunProgram("tidybytes " + (dir_ / "in") + " " + Out()); }

  // Everything in the directory but the inputs and the output.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "in" && name != "second" && name != "out") names.push_back(name);
    }
    return names;
  }
  void Reset(bool old_output) {
    std::filesystem::remove(Out());
    for (const std::string& name : Leftovers()) std::filesystem::remove(dir_ / name);
    if (old_output) WriteFileBytes(Out(), kOld);
  }
  // The table's calls of one whole run, in their order.
  std::vector<std::string> CallsOfARun(bool old_output) {
    Reset(old_output);
    std::vector<std::string> seen;
    {
      ReplacementCallHook hook(
          [&](std::string_view call) {
            seen.emplace_back(call);
            return 0;
          },
          Unnamed());
      EXPECT_EQ(Run().exit_code, 0u);
    }
    EXPECT_EQ(ReadFileBytes(Out()), new_);
    EXPECT_TRUE(Leftovers().empty());
    return seen;
  }
  // The old output whole (or none, where there was none), or the new one whole.
  void ExpectOldOrNew(bool old_output) const {
    if (!PathExists(Out())) {
      EXPECT_FALSE(old_output) << "the old output is gone";
      return;
    }
    const std::string now = ReadFileBytes(Out());
    EXPECT_TRUE((old_output && now == kOld) || now == new_) << now.size() << " bytes at the name";
  }
  // Puts a file of someone else's at the name (a new inode).
  void Plant() const {
    WriteFileBytes(dir_ / "planting", "planted");
    ASSERT_EQ(std::rename((dir_ / "planting").c_str(), Out().c_str()), 0);
  }

  TempDir dir_;
  std::string new_;
};

// The last call that puts the copy at the name.
std::size_t NamingCall(const std::vector<std::string>& calls) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i] == "Link" || calls[i] == "Rename") at = i;
  }
  return at;
}

TEST_P(Replacing, AKillAtAnyCallLeavesTheOldOutputOrTheNewOneWhole) {
  for (const bool old_output : {true, false}) {
    const std::vector<std::string> calls = CallsOfARun(old_output);
    ASSERT_GT(calls.size(), 5u);
    for (const int signal_number : {SIGKILL, SIGTERM}) {
      for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE(std::string(old_output ? "old output, " : "new output, ") +
                     (signal_number == SIGKILL ? "KILL" : "TERM") + " at call " +
                     std::to_string(k) + " " + calls[k]);
        Reset(old_output);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          std::size_t seen = 0;
          ReplacementCallHook hook(
              [&](std::string_view) {
                if (seen++ == k) ::raise(signal_number);
                return 0;
              },
              Unnamed());
          Run();
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        ExpectOldOrNew(old_output);
        const std::vector<std::string> left = Leftovers();
        // SIGKILL cannot be caught: a copy that has a name of its own keeps
        // it (always without unnamed files; with them, for an old output,
        // during the exchange alone), under a name that says what it is.
        if (signal_number == SIGTERM || (Unnamed() && !old_output)) {
          EXPECT_TRUE(left.empty()) << left.front();
        } else {
          EXPECT_LE(left.size(), 1u);
          for (const std::string& name : left) EXPECT_TRUE(name.starts_with(".tidybytes-")) << name;
        }
      }
    }
  }
}

TEST_P(Replacing, AFailingCallLeavesTheOldOutputOrTheNewOneWhole) {
  for (const bool old_output : {true, false}) {
    const std::vector<std::string> calls = CallsOfARun(old_output);
    std::size_t first_write = calls.size(), last_write = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i] != "Write") continue;
      first_write = std::min(first_write, i);
      last_write = i;
    }
    ASSERT_LT(first_write, calls.size());
    const std::size_t naming = NamingCall(calls);
    for (const int error : {ENOSPC, EIO}) {
      for (std::size_t k = 0; k < calls.size(); ++k) {
        SCOPED_TRACE(std::string(old_output ? "old output, " : "new output, ") +
                     std::strerror(error) + " at call " + std::to_string(k) + " " + calls[k]);
        Reset(old_output);
        std::size_t seen = 0;
        RunOutcome outcome;
        {
          ReplacementCallHook hook([&](std::string_view) { return seen++ == k ? error : 0; },
                                   Unnamed());
          outcome = Run();
        }
        if (outcome.exit_code == 0) {
          EXPECT_EQ(ReadFileBytes(Out()), new_);
        } else if (old_output) {
          EXPECT_EQ(ReadFileBytes(Out()), kOld);
        } else {
          EXPECT_FALSE(PathExists(Out()));
        }
        const std::vector<std::string> left = Leftovers();
        // Only the old output, renamed aside by the exchange, can stay when
        // the one call that removes it fails.
        if (!(k > naming && calls[k] == "Unlink")) {
          EXPECT_TRUE(left.empty()) << left.front();
        }
        if (calls[k] == "Write") {
          EXPECT_EQ(outcome.exit_code, 15u);
        } else if (k > last_write && k <= naming && calls[k] == "Close") {
          EXPECT_EQ(outcome.exit_code, 15u);  // the close that says whether all went in
        } else if (k > last_write && k <= naming) {
          EXPECT_EQ(outcome.exit_code, 3u);
        } else if (k < first_write) {
          EXPECT_TRUE(outcome.exit_code == 0 || outcome.exit_code == (old_output ? 2u : 3u))
              << outcome.exit_code;
        } else if (k > naming) {
          // The look at what the exchange gave back, or the last close of
          // the copy: when that fails the copy goes again.
          EXPECT_TRUE(outcome.exit_code == 0 || outcome.exit_code == 3u ||
                      outcome.exit_code == 15u)
              << outcome.exit_code;
        } else {
          EXPECT_EQ(outcome.exit_code, 0u);
        }
      }
    }
  }
}

// A second run on the same output at any call of the first: until the first
// has put its copy at the name, exactly one of the two ends with 0 and its
// copy is the one at the name; the other ends with 2 (the output is held) or
// 3 (the name holds something else now). After, both may succeed in turn.
TEST_P(Replacing, ASecondRunAtAnyCallNeverLosesACopyThatSucceeded) {
  const std::string second = Translated("second\x02");
  for (const bool old_output : {true, false}) {
    const std::vector<std::string> calls = CallsOfARun(old_output);
    const std::size_t naming = NamingCall(calls);
    for (std::size_t k = 0; k < calls.size(); ++k) {
      SCOPED_TRACE(std::string(old_output ? "old output, " : "new output, ") + "at call " +
                   std::to_string(k) + " " + calls[k]);
      Reset(old_output);
      std::size_t seen = 0;
      int other = -1;
      RunOutcome first;
      {
        ReplacementCallHook hook(
            [&](std::string_view) {
              if (seen++ == k) other = RunChild({kBinary, dir_ / "second", Out()}).exit_code;
              return 0;
            },
            Unnamed());
        first = Run();
      }
      ASSERT_NE(other, -1);
      const std::string now = ReadFileBytes(Out());
      if (k > naming) {
        EXPECT_EQ(first.exit_code, 0u);
        EXPECT_EQ(other, 0);
        EXPECT_EQ(now, second);
      } else {
        EXPECT_TRUE((first.exit_code == 0) != (other == 0)) << first.exit_code << " " << other;
        const int loser = first.exit_code == 0 ? other : static_cast<int>(first.exit_code);
        EXPECT_TRUE(loser == 2 || loser == 3) << loser;
        EXPECT_EQ(now, first.exit_code == 0 ? new_ : second);
      }
      EXPECT_TRUE(Leftovers().empty());
    }
  }
}

// A file put at the name by someone else at any call up to the naming stays
// exactly as it was put there, and the run ends with 3.
TEST_P(Replacing, AFilePlantedAtTheNameIsLeftAlone) {
  for (const bool old_output : {true, false}) {
    const std::vector<std::string> calls = CallsOfARun(old_output);
    const std::size_t naming = NamingCall(calls);
    for (std::size_t k = 0; k <= naming; ++k) {
      SCOPED_TRACE(std::string(old_output ? "old output, " : "new output, ") + "at call " +
                   std::to_string(k) + " " + calls[k]);
      Reset(old_output);
      std::size_t seen = 0;
      RunOutcome outcome;
      {
        ReplacementCallHook hook(
            [&](std::string_view) {
              if (seen++ == k) Plant();
              return 0;
            },
            Unnamed());
        outcome = Run();
      }
      EXPECT_EQ(outcome.exit_code, 3u);
      EXPECT_EQ(ReadFileBytes(Out()), "planted");
      EXPECT_TRUE(Leftovers().empty());
    }
  }
}

// Two runs started together on one output, round after round, on a 0644
// and on a write-only (0200) output, as a plain user where the test is root
// (whom no bits bind): the name always ends with the old file or a whole
// copy of a run that ended with 0, and a run that ended with 0 either has
// its copy at the name or was replaced by the other, which also ended with 0.
TEST(TwoRuns, RacingOnOneOutputNeverLoseACopyThatSucceeded) {
  TempDir dir;
  const bool root = ::geteuid() == 0;
  const std::string inputs[2] = {RandomBytes(3'000'000, 1), RandomBytes(3'000'000, 2)};
  const std::string copies[2] = {Translated(inputs[0]), Translated(inputs[1])};
  WriteFileBytes(dir / "a", inputs[0]);
  WriteFileBytes(dir / "b", inputs[1]);
  const std::string out = dir / "out";
  if (root) {
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir / "a").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((dir / "b").c_str(), 0644), 0);
  }
  const auto prepare = [root] {
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) GiveUpInChild("setuid");
  };
  for (const mode_t mode : {mode_t{0644}, mode_t{0200}}) {
    int both = 0, one = 0;
    for (int round = 0; round < 200; ++round) {
      SCOPED_TRACE(::testing::Message() << std::oct << "mode 0" << mode << std::dec << ", round "
                                        << round);
      WriteFileBytes(out, kOld);
      ASSERT_EQ(::chmod(out.c_str(), mode), 0);
      if (root) {
        ASSERT_EQ(::chown(out.c_str(), 65534, 65534), 0);
      }
      const pid_t runs[2] = {StartChild({kBinary, dir / "a", out}, prepare),
                             StartChild({kBinary, dir / "b", out}, prepare)};
      int codes[2] = {-1, -1};
      for (int i = 0; i < 2; ++i) {
        int status = 0;
        ASSERT_EQ(::waitpid(runs[i], &status, 0), runs[i]);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        codes[i] = WEXITSTATUS(status);
        EXPECT_TRUE(codes[i] == 0 || codes[i] == 2 || codes[i] == 3) << codes[i];
      }
      ASSERT_EQ(::chmod(out.c_str(), 0644), 0);
      const std::string now = ReadFileBytes(out);
      const int at_name = now == copies[0] ? 0 : now == copies[1] ? 1 : -1;
      if (at_name < 0) {
        EXPECT_EQ(now, kOld) << now.size() << " bytes at the name";
        EXPECT_TRUE(codes[0] != 0 && codes[1] != 0);
      } else {
        EXPECT_EQ(codes[at_name], 0);
      }
      if (codes[0] == 0 && codes[1] == 0) {
        ++both;
      } else if (codes[0] == 0 || codes[1] == 0) {
        ++one;
        EXPECT_NE(at_name, -1);
      }
      std::size_t entries = 0;
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        ++entries;
      }
      EXPECT_EQ(entries, 3u);  // a, b and out: nothing of either run's own
    }
    std::printf("mode 0%o: %d rounds with one run succeeding, %d with both in turn\n",
                static_cast<unsigned>(mode), one, both);
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, Replacing, ::testing::Bool(),
                         [](const auto& way) { return way.param ? "Unnamed" : "NamedBeside"; });

}  // namespace
}  // namespace tidy::testing
