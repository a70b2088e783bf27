// Each system call of a run failing in turn, beyond the stage failures of
// faults_test.cpp: the search and deletion steps, the second existence test,
// the type, position and size queries of the output, a close during a failing
// run, an open refused without a code, and the standard-output writes. For
// each, the exit code, the exact lines and what the output file holds.
//
// With TIDY_FAULT_MATRIX naming a file, each case appends its row (calls,
// failure, expected, observed) to it as Markdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "support/faulty_win_api.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

enum class Start { kNoOutput, kOldOutput, kNoInput, kNoArguments };
// What the output file holds afterwards.
enum class Left { kNoFile, kOld, kEmpty, kWhole };

struct Fault {
  const char* call;
  int occurrence;  // 1 = the first call of the run
  DWORD code;
  FaultyWinApi::Kind kind = FaultyWinApi::kRefuse;
};

struct MatrixCase {
  const char* name;
  Start start;
  std::vector<Fault> faults;
  // Below the test process the double sees the file calls as the system
  // does; above it, every call the program makes, standard output included.
  bool above;
  int level;
  std::string out;  // "{in}" and "{out}" stand for the two names
  Left left;
};
void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.name; }

constexpr char kOld[] = "old output";

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

const char* Describe(Left left) {
  switch (left) {
    case Left::kNoFile: return "no output file";
    case Left::kOld: return "old output kept";
    case Left::kEmpty: return "empty output";
    case Left::kWhole: return "whole output";
  }
  return "?";
}

std::string Escaped(const std::string& lines) {
  std::string text;
  for (const char c : lines) {
    text += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '|' ? "\\|" : std::string(1, c);
  }
  return text.empty() ? "(none)" : "`" + text + "`";
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {
 protected:
  void SetUp() override {
    std::mt19937 gen(11);
    input_.resize(1'500'000);  // two chunks
    for (char& c : input_) c = static_cast<char>('a' + gen() % 26);
    WriteFileBytes(In(), input_);
  }
  std::string In() const { return dir_ / "in"; }
  std::string Out() const { return dir_ / "out"; }

  Left Observed() const {
    if (!PathExists(Out())) return Left::kNoFile;
    const std::string held = ReadFileBytes(Out());
    if (held == kOld) return Left::kOld;
    if (held.empty()) return Left::kEmpty;
    if (held == input_) return Left::kWhole;
    ADD_FAILURE() << "the output holds " << held.size() << " unexpected bytes";
    return Left::kWhole;
  }

  TempDir dir_;
  std::string input_;
};

// `out` is what the run wrote, with the names put back as "{in}" and "{out}".
void Report(const MatrixCase& c, std::uint32_t level, const std::string& out, Left left) {
  const char* path = std::getenv("TIDY_FAULT_MATRIX");
  if (path == nullptr) return;
  std::string calls, failure;
  for (const Fault& f : c.faults) {
    calls += std::string(calls.empty() ? "" : " and ") + f.call +
             (f.occurrence == 0 ? " (every)" : " #" + std::to_string(f.occurrence));
    failure += std::string(failure.empty() ? "" : ", ") +
               (f.kind == FaultyWinApi::kRefuse ? "refused, " : "done, then ") + "code " +
               std::to_string(f.code);
  }
  std::ofstream(path, std::ios::app)
      << "| " << calls << (c.above ? " (standard output)" : "") << " | " << failure << " | "
      << c.level << ", " << Escaped(c.out) << ", " << Describe(c.left) << " | " << level
      << ", " << Escaped(out) << ", " << Describe(left) << " |\n";
}

TEST_P(FaultMatrix, EndsAsPromised) {
  const MatrixCase& c = GetParam();
  std::string line = "tidybytes " + In() + " " + Out();
  if (c.start == Start::kOldOutput) WriteFileBytes(Out(), kOld);
  if (c.start == Start::kNoInput) line = "tidybytes " + (dir_ / "missing") + " " + Out();
  if (c.start == Start::kNoArguments) line = "tidybytes";

  std::optional<FaultyWinApi> below;
  std::optional<TestProcess> process;
  std::optional<FaultyWinApi> above;
  if (!c.above) below.emplace(&NativeWinApi());
  process.emplace(below ? static_cast<WinApi*>(&*below) : &NativeWinApi());
  if (c.above) above.emplace(&*process);
  FaultyWinApi& faults = c.above ? *above : *below;
  for (const Fault& f : c.faults) faults.Fail(f.call, f.occurrence, f.code, f.kind);
  process->command_line = line;

  const std::uint32_t level = RunToExit([] { StartProcess(); });
  const std::string in = c.start == Start::kNoInput ? dir_ / "missing" : In();
  const std::string expected_out = Replaced(Replaced(c.out, "{in}", in), "{out}", Out());
  const Left left = Observed();
  EXPECT_EQ(level, static_cast<std::uint32_t>(c.level));
  EXPECT_EQ(process->stdout_bytes, expected_out);
  EXPECT_EQ(left, c.left) << Describe(left);
  EXPECT_TRUE(ReadFileBytes(In()) == input_) << "the input changed";
  Report(c, level, Replaced(Replaced(process->stdout_bytes, in, "{in}"), Out(), "{out}"), left);
}

using K = FaultyWinApi::Kind;
constexpr K kAfter = FaultyWinApi::kAfterCall;

INSTANTIATE_TEST_SUITE_P(
    Calls, FaultMatrix,
    ::testing::Values(
        // The input open refused without a last-error code still fails: it is
        // judged by the handle.
        MatrixCase{"InputOpenWithoutACode", Start::kNoOutput, {{"CreateFileA", 1, 0}}, false, 1,
                   "No input file: {in}\r\nErrorLevel: 1\r\n", Left::kNoFile},
        // A failed type query fails the open: the input would otherwise pass
        // as a device of size 0 and be copied as empty.
        MatrixCase{"InputTypeQuery", Start::kNoOutput, {{"GetFileType", 1, 6}}, false, 1,
                   "No input file: {in}\r\nErrorLevel: 1\r\n", Left::kNoFile},
        // A failed existence test counts as "no output yet".
        MatrixCase{"ExistenceTestWithoutAnOutput", Start::kNoOutput,
                   {{"GetFileAttributesA", 1, 21}}, false, 0, "", Left::kWhole},
        // The look at the old output, the copy and its commit: the old
        // output stays whole, and nothing of the copy is left.
        MatrixCase{"OldOutputUnseen", Start::kOldOutput, {{"ExamineOutput", 1, 5}}, false, 2,
                   "Cannot overwrite output file\r\nErrorLevel: 2\r\n", Left::kOld},
        MatrixCase{"OldOutputNotReplaceable", Start::kOldOutput,
                   {{"PrepareReplacement", 1, 5}}, false, 2,
                   "Cannot overwrite output file\r\nErrorLevel: 2\r\n", Left::kOld},
        MatrixCase{"AnotherFileAtTheName", Start::kOldOutput, {{"PrepareReplacement", 1, 80}},
                   false, 3, "Cannot create output file: {out}\r\nErrorLevel: 3\r\n", Left::kOld},
        MatrixCase{"NoCopyForANewOutput", Start::kNoOutput, {{"PrepareReplacement", 1, 112}},
                   false, 3, "Cannot create output file: {out}\r\nErrorLevel: 3\r\n",
                   Left::kNoFile},
        MatrixCase{"NoMemoryForTheCopy", Start::kOldOutput, {{"PrepareReplacement", 1, 8}},
                   false, 255, "ErrorLevel: 255\r\n", Left::kOld},
        MatrixCase{"CommitRefused", Start::kOldOutput, {{"CommitReplacement", 1, 5}}, false, 3,
                   "Cannot create output file: {out}\r\nErrorLevel: 3\r\n", Left::kOld},
        MatrixCase{"OutputSizeQuery", Start::kNoOutput, {{"GetFileSize", 2, 31}}, false, 0, "",
                   Left::kWhole},
        // A close refused on the way out of a failing run changes nothing.
        MatrixCase{"CloseAfterAFailedWrite", Start::kOldOutput,
                   {{"WriteFile", 1, 112}, {"CloseHandle", 1, 6}}, false, 15,
                   "ErrorLevel: 15\r\n", Left::kOld},
        // Standard output: a lost line takes nothing else with it.
        MatrixCase{"ComplaintLine", Start::kNoInput, {{"WriteFile", 1, 6}}, true, 1,
                   "\r\nErrorLevel: 1\r\n", Left::kNoFile},
        MatrixCase{"LevelLine", Start::kNoInput, {{"WriteFile", 3, 109}}, true, 1,
                   "No input file: {in}\r\n\r\n", Left::kNoFile},
        MatrixCase{"UsageLine", Start::kNoArguments, {{"WriteFile", 3, 6}}, true, 5,
                   "Invalid Command Format: no command line arguments found\r\n\r\n"
                   "ErrorLevel: 5\r\n",
                   Left::kNoFile},
        MatrixCase{"EveryLine", Start::kNoInput, {{"WriteFile", 0, 6}}, true, 1, "",
                   Left::kNoFile}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace tidy::testing
