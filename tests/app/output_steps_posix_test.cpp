// The making of an output, step by step: the new file is locked before it
// ever stands at its name, and whatever happens at a step (a second run, a
// file planted at the name, a step that fails) leaves one intact output or
// the old one, and nothing of the run's own behind. Each case runs both ways
// of making it: an unnamed file linked in, and (file systems without unnamed
// files) a file under a name of its own renamed in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/posix/posix_win_api.h"
#include "support/bytes.h"
#include "support/run_harness.h"
#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

// Installs `act` at the steps of making an output for one scope; with
// `unnamed_files` false, the file system is taken to have no unnamed files.
class Steps {
 public:
  Steps(bool unnamed_files, std::function<int(std::string_view)> act) {
    win::ThePosixWinApi().SetStepHook([unnamed_files, act](std::string_view step) {
      const int error = act(step);
      if (error != 0) return error;
      return !unnamed_files && step == "unnamed" ? EOPNOTSUPP : 0;
    });
  }
  ~Steps() { win::ThePosixWinApi().SetStepHook(nullptr); }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;
};

class OutputMaking : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    WriteFileBytes(dir_ / "first", std::string(3'000'000, 'a') + "\x01");
    WriteFileBytes(dir_ / "second", "second\x02");
  }
  std::string Out() const { return dir_ / "out"; }
  RunOutcome RunFirst() { return RunProgram("tidybytes " + (dir_ / "first") + " " + Out()); }
  // Nothing but the inputs and the output: no file made ready and left.
  void ExpectNothingElse() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "first" || name == "second" || name == "out") << name;
    }
  }
  TempDir dir_;
};

// A second run on the same output at each step of the first: one of the two
// completes intact, the other ends with 2 or 3; never both with 0.
TEST_P(OutputMaking, TwoRunsOnOneOutputNeverBothSucceed) {
  for (const bool old_output : {true, false}) {
    for (const char* moment : {"unnamed", "lock", "name"}) {
      SCOPED_TRACE(std::string(moment) + (old_output ? ", old output" : ", no old output"));
      std::filesystem::remove(Out());
      if (old_output) WriteFileBytes(Out(), "old");
      int second = -1;
      Steps steps(GetParam(), [&](std::string_view step) {
        if (step == moment && second == -1) second = RunChild({kBinary, dir_ / "second", Out()}).exit_code;
        return 0;
      });
      const RunOutcome first = RunFirst();
      ASSERT_NE(second, -1) << "the step never came";
      EXPECT_TRUE((first.exit_code == 0) != (second == 0)) << first.exit_code << " " << second;
      const int loser = first.exit_code == 0 ? second : static_cast<int>(first.exit_code);
      EXPECT_TRUE(loser == 2 || loser == 3) << loser;
      const std::string winner = first.exit_code == 0 ? "first" : "second";
      EXPECT_TRUE(ReadFileBytes(Out()) == Translated(ReadFileBytes(dir_ / winner)));
      ExpectNothingElse();
    }
  }
}

// A file put at the name just before the new output takes it stays exactly
// as it was put there, and the run ends with 3.
TEST_P(OutputMaking, AFilePlantedAtTheNameIsLeftAlone) {
  WriteFileBytes(Out(), "old");
  Steps steps(GetParam(), [&](std::string_view step) {
    if (step == "name") WriteFileBytes(Out(), "planted");
    return 0;
  });
  const RunOutcome first = RunFirst();
  EXPECT_EQ(first.exit_code, 3u);
  EXPECT_EQ(first.out, FailureLines({"Cannot create output file: " + Out()}, 3));
  EXPECT_EQ(ReadFileBytes(Out()), "planted");
  ExpectNothingElse();
}

// A step between the making of the new file and its lock, or its naming,
// fails: an old output stays as it was (2: it could not be replaced), a new
// one is not made (3); nothing half-made is left.
TEST_P(OutputMaking, AFailedStepLeavesTheOldOutputOrNothing) {
  for (const char* failing : {"lock", "name"}) {
    for (const bool old_output : {true, false}) {
      SCOPED_TRACE(std::string(failing) + (old_output ? ", old output" : ", no old output"));
      std::filesystem::remove(Out());
      if (old_output) WriteFileBytes(Out(), "old");
      Steps steps(GetParam(), [&](std::string_view step) { return step == failing ? EIO : 0; });
      const RunOutcome first = RunFirst();
      // Naming comes after the old output is gone: that failure is the creation's.
      const unsigned expected = old_output && std::string_view(failing) == "lock" ? 2u : 3u;
      EXPECT_EQ(first.exit_code, expected) << first.out;
      if (old_output && expected == 2u) {
        EXPECT_EQ(ReadFileBytes(Out()), "old");
      } else {
        EXPECT_FALSE(PathExists(Out()));
      }
      ExpectNothingElse();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputMaking, ::testing::Bool(),
                         [](const auto& way) { return way.param ? "Unnamed" : "NamedBeside"; });

}  // namespace
}  // namespace tidy::testing
