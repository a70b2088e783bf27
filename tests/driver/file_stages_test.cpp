// Whole runs on real files: the copy, the policy for an existing output and
// the failures of the file stages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string_view>

#include "support/bytes.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

class FileRun : public ::testing::Test {
 protected:
  std::string In() const { return dir_ / "in.bin"; }
  std::string Out() const { return dir_ / "out.bin"; }
  RunOutcome Run(const std::string& args) { return RunProgram("tidybytes " + args); }
  TempDir dir_;
};

class CopySizes : public FileRun, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CopySizes, OutputHasTheInputsLengthAndEveryByteTranslated) {
  const std::string input = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFileBytes(In(), input);
  const RunOutcome outcome = Run(In() + " " + Out());
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.out, "");
  const std::string output = ReadFileBytes(Out());
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == Translated(input));
}

INSTANTIATE_TEST_SUITE_P(AroundTheChunk, CopySizes,
                         ::testing::Values(0u, 1u, 1023999u, 1024000u, 1024001u, 2500000u));

struct OptionCase {
  std::string options;
  std::string input;
  std::string output;
};

class CopyOptions : public FileRun, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(CopyOptions, GiveTheExactBytes) {
  WriteFileBytes(In(), GetParam().input);
  const RunOutcome outcome = Run(In() + " " + Out() + " " + GetParam().options);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Out()), GetParam().output);
}

const std::string kMixed("A\x00\t\n\r\x1f \x7e\x7f\x80\xff", 11);
INSTANTIATE_TEST_SUITE_P(
    Table, CopyOptions,
    ::testing::Values(OptionCase{"", kMixed, "A      ~   "},
                      OptionCase{"-char=.", kMixed, "A..... ~..."},
                      OptionCase{"-char=", kMixed, "A      ~   "},
                      OptionCase{"-char=ab", kMixed, std::string("Aababb ~aba", 11)},
                      OptionCase{"-ichar=0", kMixed, std::string("A\0\0\0\0\0 ~\0\0\0", 11)},
                      OptionCase{"-crlf", kMixed, std::string("A \t\n\r\x1f \x7e\x7f\x80\xff", 11)},
                      OptionCase{"-crlf -char=xyz", kMixed,
                                 std::string("Ax\t\n\r\x1f \x7e\x7f\x80\xff", 11)},
                      OptionCase{"-crlf -ichar=0", kMixed, kMixed}));

TEST_F(FileRun, ExistingOutputIsReplaced) {
  WriteFileBytes(In(), "new");
  WriteFileBytes(Out(), "a much longer old content");
  EXPECT_EQ(Run(In() + " " + Out()).exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "new");
}

TEST_F(FileRun, MissingInputGivesOneAndTouchesNoOutput) {
  const RunOutcome outcome = Run(In() + " " + Out());
  EXPECT_EQ(outcome.exit_code, 1u);
  EXPECT_EQ(outcome.out, FailureLines({"No input file: " + In()}, 1));
  EXPECT_FALSE(PathExists(In()));
  EXPECT_FALSE(PathExists(Out()));
}

TEST_F(FileRun, WildcardOrEmptyInputGivesOne) {
  WriteFileBytes(dir_ / "a1", "x");
  EXPECT_EQ(Run((dir_ / "a?") + " " + Out()).exit_code, 1u);
  EXPECT_EQ(Run((dir_ / "a*") + " " + Out()).exit_code, 1u);
  // A tab right after the program name starts the tail, so the first field is empty.
  EXPECT_EQ(RunProgram("tidybytes\t" + Out()).out, FailureLines({"No input file: "}, 1));
  EXPECT_FALSE(PathExists(Out()));
}

TEST_F(FileRun, OutputThatCannotBeDeletedGivesTwo) {
  WriteFileBytes(In(), "data");
  const std::string hidden = dir_ / ".hidden";
  const std::string readonly = dir_ / "readonly";
  const std::string directory = dir_ / "sub";
  WriteFileBytes(hidden, "keep");
  WriteFileBytes(readonly, "keep");
  ::chmod(readonly.c_str(), 0444);
  ::mkdir(directory.c_str(), 0755);
  for (const std::string& out : {hidden, readonly, directory, directory + "/", In()}) {
    SCOPED_TRACE(out);
    const RunOutcome outcome = Run(In() + " " + out);
    EXPECT_EQ(outcome.exit_code, 2u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot overwrite output file"}, 2));
  }
  EXPECT_EQ(ReadFileBytes(hidden), "keep");
  EXPECT_EQ(ReadFileBytes(readonly), "keep");
  EXPECT_EQ(ReadFileBytes(In()), "data");
}

TEST_F(FileRun, OutputThatCannotBeCreatedGivesThree) {
  WriteFileBytes(In(), "data");
  for (const std::string& out : {dir_ / "o?t", dir_ / "o*t", dir_ / "missing/out"}) {
    SCOPED_TRACE(out);
    const RunOutcome outcome = Run(In() + " " + out);
    EXPECT_EQ(outcome.exit_code, 3u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot create output file: " + out}, 3));
  }
  // Two spaces: the output name is the empty second field ("out.bin" is ignored).
  EXPECT_EQ(Run(In() + "  out.bin").out, FailureLines({"Cannot create output file: "}, 3));
}

TEST_F(FileRun, PromptWithoutATerminalDeclinesAndKeepsTheOutput) {
  WriteFileBytes(In(), "data");
  WriteFileBytes(Out(), "keep");
  const RunOutcome outcome = Run(In() + " " + Out() + " -oprompt");
  EXPECT_EQ(outcome.exit_code, 9u);
  EXPECT_EQ(outcome.out,
            FailureLines({"User requested to leave output file alone. Operation cancelled."}, 9));
  EXPECT_EQ(ReadFileBytes(Out()), "keep");
}

TEST_F(FileRun, PromptWithoutAnExistingOutputAsksNothing) {
  WriteFileBytes(In(), "da\nta");
  EXPECT_EQ(Run(In() + " " + Out() + " -oprompt").exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "da ta");
}

// Passes every call on to the real calls, and runs `action` just before the
// `occurrence`-th call of `call`: someone else acting between two steps.
class BetweenSteps : public ForwardingWinApi {
 public:
  BetweenSteps(std::string_view call, int occurrence, std::function<void()> action)
      : ForwardingWinApi(&NativeWinApi()),
        call_(call),
        occurrence_(occurrence),
        action_(std::move(action)) {}

  DWORD GetFileAttributesA(const char* name) override {
    Before("GetFileAttributesA");
    return inner_->GetFileAttributesA(name);
  }
  HANDLE FindFirstFileA(const char* pattern, FindData* data) override {
    Before("FindFirstFileA");
    return inner_->FindFirstFileA(pattern, data);
  }
  BOOL DeleteFileA(const char* name) override {
    Before("DeleteFileA");
    return inner_->DeleteFileA(name);
  }
  HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes* security,
                     DWORD disposition, DWORD flags, HANDLE template_file) override {
    Before("CreateFileA");
    return inner_->CreateFileA(name, access, share, security, disposition, flags, template_file);
  }

 private:
  void Before(std::string_view call) {
    if (call == call_ && ++seen_ == occurrence_) action_();
  }
  std::string call_;
  int occurrence_;
  int seen_ = 0;
  std::function<void()> action_;
};

// The output is d/out; "other" is a directory the run must never reach.
class OutputSteps : public FileRun {
 protected:
  void Prepare() const {
    ASSERT_EQ(::mkdir((dir_ / "d").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir_ / "other").c_str(), 0755), 0);
    WriteFileBytes(In(), "da\nta");
    WriteFileBytes(dir_ / "d/out", "old");
    WriteFileBytes(dir_ / "other/out", "other's");
  }
  std::string Target() const { return dir_ / "d/out"; }
  // d moves away and a link to "other" takes its name.
  void Exchange() const {
    ASSERT_EQ(::rename((dir_ / "d").c_str(), (dir_ / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ / "other").c_str(), (dir_ / "d").c_str()), 0);
  }
};

TEST_F(OutputSteps, ADirectoryExchangedBetweenTheStepsChangesNothing) {
  // The output steps: the look, the search and deletion, the second look,
  // the creation (the second open of the run).
  const struct {
    const char* call;
    int occurrence;
  } moments[] = {{"FindFirstFileA", 1}, {"DeleteFileA", 1}, {"GetFileAttributesA", 2},
                 {"CreateFileA", 2}};
  for (const auto& m : moments) {
    SCOPED_TRACE(std::string(m.call) + " #" + std::to_string(m.occurrence));
    Prepare();
    BetweenSteps between(m.call, m.occurrence, [this] { Exchange(); });
    const RunOutcome outcome = RunProgram("tidybytes " + In() + " " + Target(), &between);
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
    EXPECT_EQ(ReadFileBytes(dir_ / "moved/out"), "da ta");
    EXPECT_EQ(ReadFileBytes(dir_ / "other/out"), "other's");
    // Cleared for the next moment.
    std::filesystem::remove_all(dir_ / "moved");
    std::filesystem::remove_all(dir_ / "other");
    std::filesystem::remove(dir_ / "d");
  }
}

TEST_F(OutputSteps, WhatAppearsBeforeTheCreationIsRefusedAndLeftAsItIs) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"an empty file", [](const std::string& p) { WriteFileBytes(p, ""); }},
      {"a file with bytes", [](const std::string& p) { WriteFileBytes(p, "theirs"); }},
      {"a link", [this](const std::string& p) {
         ASSERT_EQ(::symlink((dir_ / "other/out").c_str(), p.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  Prepare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Target(), "old");
    struct stat made {};
    BetweenSteps between("CreateFileA", 2, [&] {
      c.make(Target());
      ::lstat(Target().c_str(), &made);
    });
    const RunOutcome outcome = RunProgram("tidybytes " + In() + " " + Target(), &between);
    EXPECT_EQ(outcome.exit_code, 3u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot create output file: " + Target()}, 3));
    struct stat after {};
    ASSERT_EQ(::lstat(Target().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, made.st_ino);
    EXPECT_EQ(after.st_mode, made.st_mode);
    EXPECT_EQ(after.st_size, made.st_size);
    EXPECT_EQ(after.st_mtime, made.st_mtime);
    EXPECT_EQ(ReadFileBytes(dir_ / "other/out"), "other's");
    std::filesystem::remove(Target());
  }
}

TEST_F(FileRun, TheCreatedOutputHasTheModeOfANewFile) {
  WriteFileBytes(In(), "data");
  const mode_t saved = ::umask(027);
  const RunOutcome outcome = Run(In() + " " + Out());
  ::umask(saved);
  EXPECT_EQ(outcome.exit_code, 0u);
  struct stat info {};
  ASSERT_EQ(::stat(Out().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(info.st_uid, ::geteuid());
}

}  // namespace
}  // namespace tidy::testing
