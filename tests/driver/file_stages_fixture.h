// Whole runs on real files in a fresh directory, and a layer that lets
// someone else act between two of the run's steps.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "support/real_files.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {

class FileRun : public ::testing::Test {
 protected:
  std::string In() const { return dir_ / "in.bin"; }
  std::string Out() const { return dir_ / "out.bin"; }
  RunOutcome Run(const std::string& args) { return RunProgram("tidybytes " + args); }
  TempDir dir_;
};

// Passes every call on to the real calls (or to `below`), and runs `action`
// just before the `occurrence`-th call of `call`: someone else acting between
// two steps.
class BetweenSteps : public ForwardingWinApi {
 public:
  BetweenSteps(std::string_view call, int occurrence, std::function<void()> action,
               WinApi* below = &NativeWinApi())
      : ForwardingWinApi(below),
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
  BOOL ExamineOutput(const char* name, ExaminedOutput* examined) override {
    Before("ExamineOutput");
    return inner_->ExamineOutput(name, examined);
  }
  HANDLE PrepareReplacement(const char* name, const ExaminedOutput* examined,
                            HANDLE like) override {
    Before("PrepareReplacement");
    return inner_->PrepareReplacement(name, examined, like);
  }
  BOOL CommitReplacement(HANDLE replacement, ReplacementStep* failed) override {
    Before("CommitReplacement");
    return inner_->CommitReplacement(replacement, failed);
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
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "d"));
    ASSERT_TRUE(std::filesystem::create_directory(dir_ / "other"));
    WriteFileBytes(In(), "da\nta");
    WriteFileBytes(dir_ / "d/out", "old");
    WriteFileBytes(dir_ / "other/out", "other's");
  }
  std::string Target() const { return dir_ / "d/out"; }

  // `make` puts something in place of the old output just before the copy
  // takes the name: the run ends with 3 and leaves it exactly as it was made.
  void ExpectLeftAsMade(const std::function<void(const std::string&)>& make) const {
    WriteFileBytes(Target(), "old");
    EntryLook made;
    BetweenSteps between("CommitReplacement", 1, [&] {
#ifdef _WIN32
      // The run holds the old output there, so its name stays until the run
      // lets it go: it is moved aside instead.
      std::filesystem::rename(Target(), dir_ / "d/aside");
#else
      std::filesystem::remove(Target());
#endif
      make(Target());
      made = LookAt(Target());
    });
    const RunOutcome outcome = RunProgram("tidybytes " + In() + " " + Target(), &between);
    EXPECT_EQ(outcome.exit_code, 3u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot create output file: " + Target()}, 3));
    EXPECT_TRUE(made.exists);
    EXPECT_EQ(LookAt(Target()), made);
    EXPECT_EQ(ReadFileBytes(dir_ / "other/out"), "other's");
    std::filesystem::remove(Target());
  }
};

}  // namespace tidy::testing
