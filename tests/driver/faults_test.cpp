// Whole runs in which a system call fails: the run ends with the level that
// the failing stage names, its lines, and the files as the failure left them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <random>
#include <string_view>
#include <vector>

#include "support/bytes.h"
#include "support/faulty_win_api.h"
#include "support/forwarding_win_api.h"
#include "support/native_win_api.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

constexpr std::size_t kChunk = 1'024'000;

class FaultRun : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 gen(7);
    input_.resize(2'500'000);
    for (char& c : input_) c = static_cast<char>('A' + gen() % 26);
    WriteFileBytes(In(), input_);
  }
  std::string In() const { return dir_ / "in"; }
  std::string Out() const { return dir_ / "out"; }
  RunOutcome Run(FaultyWinApi& faults, const std::string& extra = "") {
    return RunProgram("tidybytes " + In() + " " + Out() + extra, &faults);
  }

  TempDir dir_;
  std::string input_;
};

struct StageFault {
  const char* call;
  int occurrence;
  DWORD code;
  int level;
  const char* line;  // the complaint, if any; levels 1 and 3 add the file's name
};

class FailingStage : public FaultRun, public ::testing::WithParamInterface<StageFault> {};

TEST_P(FailingStage, EndsWithItsLevel) {
  const StageFault& f = GetParam();
  FaultyWinApi faults;
  faults.Fail(f.call, f.occurrence, f.code);
  const RunOutcome outcome = Run(faults);
  EXPECT_EQ(outcome.exit_code, static_cast<std::uint32_t>(f.level));
  std::string expected = f.line;
  if (f.level == 1) expected += In();
  if (f.level == 3) expected += Out();
  if (!expected.empty()) expected += "\r\n";
  expected += "ErrorLevel: " + std::to_string(f.level) + "\r\n";
  EXPECT_EQ(outcome.out, expected);
  EXPECT_FALSE(PathExists(Out()));  // a run that does not complete leaves no output
  EXPECT_TRUE(ReadFileBytes(In()) == input_);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingStage,
    ::testing::Values(
        StageFault{"CreateFileA", 1, 5, 1, "No input file: "},
        StageFault{"SetFilePointer", 1, 31, 1, "No input file: "},
        StageFault{"GetFileSize", 1, 31, 4, ""},
        StageFault{"PrepareReplacement", 1, 112, 3, "Cannot create output file: "},
        StageFault{"PrepareReplacement", 1, 8, 255, ""},
        StageFault{"ReadFile", 1, 30, 4, ""},
        StageFault{"ReadFile", 2, 30, 4, ""},
        StageFault{"ReadFile", 3, 23, 4, ""},
        StageFault{"WriteFile", 1, 112, 15, ""},
        StageFault{"WriteFile", 2, 39, 15, ""},
        StageFault{"WriteFile", 3, 29, 15, ""},
        StageFault{"CommitReplacement", 1, 112, 3, "Cannot create output file: "}),
    [](const auto& param_info) {
      return std::string(param_info.param.call) + std::to_string(param_info.param.occurrence) +
             "_" + std::to_string(param_info.param.code);
    });

TEST_F(FaultRun, FailedClosesAtTheEndChangeNothing) {
  FaultyWinApi faults;
  faults.Fail("CloseHandle", 0, 6, FaultyWinApi::kAfterCall);
  const RunOutcome outcome = Run(faults);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadFileBytes(Out()).size(), input_.size());
}

// Every failure of a replacement of an existing output leaves it as it was:
// the steps before the copy with 2 (it cannot be replaced) or 3 (the name
// holds another file now), the close with 15, the naming with 3.
TEST_F(FaultRun, AFailedReplacementLeavesTheOldOutput) {
  const struct {
    const char* call;
    DWORD code;
    ReplacementStep step;
    std::uint32_t level;
  } cases[] = {
      {"ExamineOutput", 5, ReplacementStep::kNone, 2},
      {"PrepareReplacement", 5, ReplacementStep::kNone, 2},
      {"PrepareReplacement", 32, ReplacementStep::kNone, 2},
      {"PrepareReplacement", 80, ReplacementStep::kNone, 3},
      {"PrepareReplacement", 8, ReplacementStep::kNone, 255},
      {"ReadFile", 30, ReplacementStep::kNone, 4},
      {"WriteFile", 112, ReplacementStep::kNone, 15},
      {"CommitReplacement", 31, ReplacementStep::kClose, 15},
      {"CommitReplacement", 80, ReplacementStep::kName, 3},
      {"CommitReplacement", 112, ReplacementStep::kName, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.code));
    WriteFileBytes(Out(), "old");
    FaultyWinApi faults;
    faults.Fail(c.call, 2, c.code);  // the second: the input has its first read
    if (std::string_view(c.call) != "ReadFile") {
      faults.Clear();
      faults.Fail(c.call, 1, c.code);
    }
    faults.CommitFailsAt(c.step);
    const RunOutcome outcome = Run(faults);
    EXPECT_EQ(outcome.exit_code, c.level);
    EXPECT_EQ(ReadFileBytes(Out()), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path()),
                            std::filesystem::directory_iterator()),
              2);  // in and out: nothing of the run's own
  }
}

TEST_F(FaultRun, AnExistingOutputMissedByTheExistenceTestIsNotWrittenInto) {
  // The existence test fails, so the copy is made for a new output and
  // cannot take a name that holds a file.
  WriteFileBytes(Out(), "someone else's");
  FaultyWinApi faults;
  faults.Fail("GetFileAttributesA", 1, 5);
  const RunOutcome outcome = Run(faults);
  EXPECT_EQ(outcome.exit_code, 3u);
  EXPECT_EQ(outcome.out, "Cannot create output file: " + Out() + "\r\nErrorLevel: 3\r\n");
  EXPECT_EQ(ReadFileBytes(Out()), "someone else's");
}

TEST_F(FaultRun, FailedMessageWritesChangeNeitherLaterLinesNorTheExitCode) {
  TestProcess process(&NativeWinApi());
  process.command_line = "tidybytes " + (dir_ / "missing") + " " + Out();
  process.stdout_limit = 4;  // every write is cut short
  EXPECT_EQ(RunToExit([] { StartProcess(); }), 1u);
  EXPECT_EQ(process.stdout_writes, 4);  // message, line end, level line, line end
  EXPECT_EQ(process.stdout_bytes, std::string("No i\r\nErro\r\n"));
}

// A file system may answer any read with fewer bytes than asked (FUSE,
// /proc, /sys) and report a size that is not what a reader gets: the copy
// fills each chunk by as many reads as it takes and ends where a read gives
// nothing, so the output is the input, no more and no less, in whole chunks.
class ShortReads : public ::testing::TestWithParam<std::vector<std::size_t>> {};

TEST_P(ShortReads, FillWholeChunksWithExactlyTheInput) {
  TempDir dir;
  const std::string input = RandomBytes(2'500'000, 11);
  WriteFileBytes(dir / "in", input);
  for (const std::uint64_t reported : {std::uint64_t{0}, std::uint64_t{1000},
                                       std::uint64_t{input.size()}, std::uint64_t{5'000'000}}) {
    SCOPED_TRACE("reported size " + std::to_string(reported));
    FaultyWinApi faults;
    faults.LimitReads(GetParam());
    faults.ReportSize(reported);
    const RunOutcome outcome = RunProgram("tidybytes " + (dir / "in") + " " + (dir / "out"), &faults);
    EXPECT_EQ(outcome.exit_code, 0u);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(ReadFileBytes(dir / "out") == Translated(input));
    EXPECT_EQ(faults.WriteSizes(), (std::vector<std::size_t>{kChunk, kChunk, 452'000}));
    std::filesystem::remove(dir / "out");
  }
}

INSTANTIATE_TEST_SUITE_P(Limits, ShortReads,
                         ::testing::Values(std::vector<std::size_t>{7, 1, 4096},
                                           std::vector<std::size_t>{65536},
                                           std::vector<std::size_t>{100'000},
                                           std::vector<std::size_t>{kChunk - 1},
                                           std::vector<std::size_t>{kChunk, 3},
                                           std::vector<std::size_t>{SIZE_MAX}));

// A read that fails after short ones ends the run with 4, leaving no output:
// the chunks written before it went into a copy that never took the name.
TEST(ShortReadsThenFailure, LeaveNoOutput) {
  TempDir dir;
  const std::string input = RandomBytes(2'500'000, 12);
  WriteFileBytes(dir / "in", input);
  FaultyWinApi faults;
  faults.LimitReads({300'000});
  faults.Fail("ReadFile", 5, 30);  // the 5th read: the second chunk's second
  const RunOutcome outcome = RunProgram("tidybytes " + (dir / "in") + " " + (dir / "out"), &faults);
  EXPECT_EQ(outcome.exit_code, 4u);
  EXPECT_EQ(faults.WriteSizes(), (std::vector<std::size_t>{kChunk}));
  EXPECT_FALSE(PathExists(dir / "out"));
}

// Writes that take only part of each chunk and say they succeeded (Windows
// on a disk that fills up) are continued: the output is whole.
TEST_F(FaultRun, ShortWritesAreContinuedToAWholeOutput) {
  FaultyWinApi faults;
  faults.LimitWrite(300'001);
  const RunOutcome outcome = Run(faults);
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(ReadFileBytes(Out()) == input_);
  EXPECT_EQ(faults.WriteSizes().size(), 10u);  // 4 + 4 for the two chunks, 2 for the rest
}

// Cuts or extends the input to `size` bytes right after the copy's first read,
// as another program writing it would.
class ResizedAfterFirstRead : public ForwardingWinApi {
 public:
  ResizedAfterFirstRead(std::string path, std::uintmax_t size)
      : ForwardingWinApi(&NativeWinApi()), path_(std::move(path)), size_(size) {}
  BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped) override {
    const BOOL ok = inner_->ReadFile(file, buffer, count, read, overlapped);
    if (++reads_ == 1) std::filesystem::resize_file(path_, size_);
    return ok;
  }

 private:
  std::string path_;
  std::uintmax_t size_;
  int reads_ = 0;
};

// The copy reads to the input's end, whatever size it had when opened: an
// input that shrinks or grows meanwhile is copied as it was read, nothing
// made up and nothing left out.
TEST_F(FaultRun, AnInputResizedDuringTheCopyIsCopiedAsRead) {
  for (const std::size_t size : {std::size_t{1'500'000}, kChunk, std::size_t{3'000'000}}) {
    SCOPED_TRACE(size);
    WriteFileBytes(In(), input_);
    ResizedAfterFirstRead resized(In(), size);
    const RunOutcome outcome = RunProgram("tidybytes " + In() + " " + Out(), &resized);
    EXPECT_EQ(outcome.exit_code, 0u);
    // Bytes beyond the old end read as NUL, which the copy replaces.
    std::string expected = input_.substr(0, std::min(size, input_.size()));
    expected.resize(size, ' ');
    EXPECT_TRUE(ReadFileBytes(Out()) == expected);
    std::filesystem::remove(Out());
  }
}

}  // namespace
}  // namespace tidy::testing
