// Whole runs with "utf8" and "esc": the options as the command line gives
// them, and characters and sequences cut between chunks or reads.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "file_stages_fixture.h"
#include "support/bytes.h"
#include "support/faulty_win_api.h"
#include "text/command_tail.h"
#include "textmachine/machine.h"

namespace tidy::testing {
namespace {

constexpr std::size_t kChunk = 1'024'000;

// What the machine makes of the whole input in one piece, with the settings
// of "-lines -utf8 -esc -char=.".
std::string CleanedAtOnce(std::string bytes) {
  FilterSettings settings;
  settings.LinesFlag = 1;
  settings.ReplacementText = ".";
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  TextMachine machine(PlanTranslation(sets), EscapeReplacement(sets), {true, true});
  machine.CleanScalar(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), true);
  return bytes;
}

// Sequences and characters whose bytes decide each other's fate.
const std::string kCutSample =
    "\x1b[1;31m\xe7\x94\xb0\xf0\x9f\x98\x80\xc2\x9b" "1m\x1b]0;t\xc3\xa9\a\xe2\x80\xae\xe2\x82" "A";

class TextAcrossChunks : public FileRun {};

// The sample at every place across the end of the first chunk: it is judged
// as a whole, and the chunks written stay whole.
TEST_F(TextAcrossChunks, ASequenceOrCharacterCutByTheChunkEndIsJudgedWhole) {
  for (const std::vector<std::size_t>& limits :
       {std::vector<std::size_t>{SIZE_MAX}, std::vector<std::size_t>{kChunk - 3, 1}}) {
    for (std::size_t back = 0; back <= kCutSample.size(); ++back) {
      SCOPED_TRACE("sample starts " + std::to_string(back) + " bytes before the chunk end");
      const std::string input =
          std::string(kChunk - back, 'a') + kCutSample + std::string(100, 'b') + kCutSample;
      WriteFileBytes(In(), input);
      FaultyWinApi faults;
      faults.LimitReads(limits);
      const RunOutcome outcome =
          RunProgram("tidybytes " + In() + " " + Out() + " -lines -utf8 -esc -char=.", &faults);
      EXPECT_EQ(outcome.exit_code, 0u);
      EXPECT_TRUE(ReadFileBytes(Out()) == CleanedAtOnce(input));
      EXPECT_EQ(faults.WriteSizes(),
                (std::vector<std::size_t>{kChunk, input.size() - kChunk}));
      std::filesystem::remove(Out());
    }
  }
}

// Every cut of the sample at the end of a file that ends there: the open
// character is judged at the end of the input.
TEST_F(TextAcrossChunks, AnOpenCharacterAtTheEndOfTheInputIsIllFormed) {
  const std::string input = std::string(kChunk - 2, 'a') + "\xe7\x94";
  WriteFileBytes(In(), input);
  EXPECT_EQ(Run(In() + " " + Out() + " -utf8 -char=.").exit_code, 0u);
  EXPECT_TRUE(ReadFileBytes(Out()) == std::string(kChunk - 2, 'a') + "..");
  WriteFileBytes(In(), input + "\xb0");
  EXPECT_EQ(Run(In() + " " + Out() + " -utf8 -char=.").exit_code, 0u);
  EXPECT_TRUE(ReadFileBytes(Out()) == input + "\xb0");
}

// A pipe is copied read by read; reads of a few bytes cut every sequence
// and character, and the machine carries them from read to read.
TEST_F(FileRun, APipeCutAnywhereIsCleanedAsAWhole) {
  const std::string input = kCutSample + "plain\n" + kCutSample + "\x1b]0;unended\nnext";
  for (const std::vector<std::size_t>& limits :
       {std::vector<std::size_t>{1}, std::vector<std::size_t>{2, 3}, std::vector<std::size_t>{5}}) {
    const std::filesystem::path own = dir_ / ("pipe" + std::to_string(limits.size() * 10 + limits[0]));
    std::filesystem::create_directory(own);
    TestPipe pipe(own.string());
    ASSERT_TRUE(pipe.Ready());
    PipePositionsAsOnWindows positions(&NativeWinApi());
    FaultyWinApi faults(&positions);
    faults.LimitReads(limits);
    BetweenSteps between(
        "GetFileAttributesA", 1,
        [&] {
          EXPECT_TRUE(pipe.Write(input));
          pipe.CloseWriter();
        },
        &faults);
    const RunOutcome outcome = RunProgram(
        "tidybytes " + pipe.Name() + " " + Out() + " -lines -utf8 -esc -char=.", &between);
    EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
    EXPECT_EQ(ReadFileBytes(Out()), CleanedAtOnce(input));
    std::filesystem::remove(Out());
  }
}

TEST_F(FileRun, TextOptionsEndToEnd) {
  WriteFileBytes(In(), "status: \x1b[1;31mFAILED\x1b[0m\r\n\x1b]0;title\anaive r\xc3\xa9sum\xc3\xa9\n");
  EXPECT_EQ(Run(In() + " " + Out() + " -lines -utf8 -esc").exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "status:        FAILED    \r\n          naive r\xc3\xa9sum\xc3\xa9\n");
  EXPECT_EQ(Run(In() + " " + Out() + " -esc -ichar=35").exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "status: #######FAILED" + std::string(16, '#') + "naive r##sum###");
}

// From a shell, before or between the names, with two dashes, in any case.
TEST_F(FileRun, FromAShellTheTextOptionsMayBeginWithTwoDashes) {
  WriteFileBytes(In(), "\x1b[1m\xc3\xa9\xc2\x85");
  SetArgumentFields(std::vector<ByteString>{"--Utf8", In(), "--ESC", Out()});
  const RunOutcome outcome = RunProgram("tidybytes never used");
  SetArgumentFields(std::nullopt);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Out()), "    \xc3\xa9  ");
}

// With "crlf" only NUL is replaced, UTF-8 or not.
TEST_F(FileRun, Utf8ChangesNothingWithCrlf) {
  const std::string input = RandomBytes(1'100'000, 23);
  WriteFileBytes(In(), input);
  ASSERT_EQ(Run(In() + " " + Out() + " -crlf").exit_code, 0u);
  const std::string plain = ReadFileBytes(Out());
  ASSERT_EQ(Run(In() + " " + Out() + " -crlf -utf8").exit_code, 0u);
  EXPECT_TRUE(ReadFileBytes(Out()) == plain);
}

}  // namespace
}  // namespace tidy::testing
