// Whole runs on real files where only POSIX has the means: a directory
// exchanged for a link between the output steps, a link or FIFO appearing at
// the output's name, and the mode of the created file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "file_stages_fixture.h"

namespace tidy::testing {
namespace {

class PosixOutputSteps : public OutputSteps {
 protected:
  // d moves away and a link to "other" takes its name.
  void Exchange() const {
    ASSERT_EQ(::rename((dir_ / "d").c_str(), (dir_ / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((dir_ / "other").c_str(), (dir_ / "d").c_str()), 0);
  }
};

TEST_F(PosixOutputSteps, ADirectoryExchangedBetweenTheStepsChangesNothing) {
  // The output steps after the first look: the examination, the copy's
  // making, its commit.
  const struct {
    const char* call;
    int occurrence;
  } moments[] = {{"ExamineOutput", 1}, {"PrepareReplacement", 1}, {"CommitReplacement", 1}};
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

TEST_F(PosixOutputSteps, ALinkOrFifoThatTakesTheNameBeforeTheCommitIsLeftAsItIs) {
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a link", [this](const std::string& p) {
         ASSERT_EQ(::symlink((dir_ / "other/out").c_str(), p.c_str()), 0);
       }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
  };
  Prepare();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectLeftAsMade(c.make);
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
