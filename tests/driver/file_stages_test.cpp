// Whole runs on real files: the copy, the policy for an existing output and
// the failures of the file stages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>
#include <vector>

#include "file_stages_fixture.h"
#include "support/bytes.h"

namespace tidy::testing {
namespace {

// The parameter is the input's length in bytes.
class CopySizes : public FileRun, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CopySizes, OutputHasTheInputsLengthAndEveryByteTranslated) {
  const std::string input = RandomBytes(GetParam(), static_cast<unsigned>(GetParam()));
  WriteFileBytes(In(), input);
  const RunOutcome outcome = Run(In() + " " + Out());
  EXPECT_EQ(outcome.exit_code, 0u);
  EXPECT_EQ(outcome.out, "");
  const std::string output = ReadFileBytes(Out());
  // A wrong length stops the test here. The bytes are then compared inside EXPECT_TRUE, so a
  // mismatch does not print megabytes of data.
  ASSERT_EQ(output.size(), input.size());
  EXPECT_TRUE(output == Translated(input));
}

// The copy works in chunks of 1,024,000 bytes: nothing, one byte, one less than a chunk, exactly
// one, one more, and 2,500,000, which is two whole chunks and a last one of 452,000.
INSTANTIATE_TEST_SUITE_P(AroundTheChunk, CopySizes,
                         ::testing::Values(0u, 1u, 1023999u, 1024000u, 1024001u, 2500000u));

// The options go at the end of the command line as written, so one string may hold several. The
// output is the exact bytes expected for the input.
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

// The length is given because the second byte is NUL: without it the string would end after "A".
const std::string kMixed("A\x00\t\n\r\x1f \x7e\x7f\x80\xff", 11);
// A longer text is dealt out over the replaced bytes in order of value, 0 to 31 and then 127 to
// 255, starting again when it runs out. With "ab", tab is number 9 and gives b, 127 is number 32
// and gives a, 255 is number 160 and gives a. With -crlf only NUL is replaced, so just the x of
// "xyz" is used.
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

// The old content is longer than the new, so an overwrite in place would leave its tail behind.
TEST_F(FileRun, ExistingOutputIsReplaced) {
  WriteFileBytes(In(), "new");
  WriteFileBytes(Out(), "a much longer old content");
  EXPECT_EQ(Run(In() + " " + Out()).exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "new");
}

// The input must still be missing afterwards: opening it may not create it.
TEST_F(FileRun, MissingInputGivesOneAndTouchesNoOutput) {
  const RunOutcome outcome = Run(In() + " " + Out());
  EXPECT_EQ(outcome.exit_code, 1u);
  EXPECT_EQ(outcome.out, FailureLines({"No input file: " + In()}, 1));
  EXPECT_FALSE(PathExists(In()));
  EXPECT_FALSE(PathExists(Out()));
}

TEST_F(FileRun, WildcardOrEmptyInputGivesOne) {
  // Both patterns below match this file, so a run that expanded wildcards would find an input.
  WriteFileBytes(dir_ / "a1", "x");
  EXPECT_EQ(Run((dir_ / "a?") + " " + Out()).exit_code, 1u);
  EXPECT_EQ(Run((dir_ / "a*") + " " + Out()).exit_code, 1u);
  // An empty name in quotes is a name.
  EXPECT_EQ(RunProgram("tidybytes \"\" " + Out()).out, FailureLines({"No input file: "}, 1));
  EXPECT_FALSE(PathExists(Out()));
}

TEST_F(FileRun, OutputThatCannotBeDeletedGivesTwo) {
  WriteFileBytes(In(), "data");
  const std::string hidden = MakeHiddenFile(dir_.Path(), "hidden", "keep");
  const std::string readonly = dir_ / "readonly";
  const std::string directory = dir_ / "sub";
  WriteFileBytes(readonly, "keep");
  MakeReadOnly(readonly);
  ASSERT_TRUE(std::filesystem::create_directory(directory));
  // Each of these must survive its run, the input above all, since the later rounds read it again.
  std::vector<std::string> outputs = {readonly, directory, directory + "/", In(),
                                      dir_ / "./in.bin"};  // the input under another spelling
  // Where hidden files do not stay, this case is left out along with its check below.
  if (kHiddenFilesStay) outputs.push_back(hidden);
  for (const std::string& out : outputs) {
    SCOPED_TRACE(out);
    const RunOutcome outcome = Run(In() + " " + out);
    EXPECT_EQ(outcome.exit_code, 2u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot overwrite output file"}, 2));
  }
  if (kHiddenFilesStay) {
    EXPECT_EQ(ReadFileBytes(hidden), "keep");
  }
  EXPECT_EQ(ReadFileBytes(readonly), "keep");
  EXPECT_EQ(ReadFileBytes(In()), "data");
}

TEST_F(FileRun, OutputThatCannotBeCreatedGivesThree) {
  WriteFileBytes(In(), "data");
  // None of these exists beforehand, so there is nothing to delete and the run gets as far as the
  // creation: 3, not 2.
  for (const std::string& out : {dir_ / "o?t", dir_ / "o*t", dir_ / "missing/out"}) {
    SCOPED_TRACE(out);
    const RunOutcome outcome = Run(In() + " " + out);
    EXPECT_EQ(outcome.exit_code, 3u);
    EXPECT_EQ(outcome.out, FailureLines({"Cannot create output file: " + out}, 3));
  }
  // An empty name in quotes is a name.
  EXPECT_EQ(Run(In() + " \"\"").out, FailureLines({"Cannot create output file: "}, 3));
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

// Had the run asked, it would have ended with 9 as in the test above.
TEST_F(FileRun, PromptWithoutAnExistingOutputAsksNothing) {
  WriteFileBytes(In(), "da\nta");
  EXPECT_EQ(Run(In() + " " + Out() + " -oprompt").exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(Out()), "da ta");
}

TEST_F(FileRun, APipeInputIsReadToItsEnd) {
  TestPipe pipe(dir_.Path());
  ASSERT_TRUE(pipe.Ready());
  PipePositionsAsOnWindows positions(&NativeWinApi());  // Wine cannot position a pipe
  // Written once the run holds the pipe open (at the look at the output),
  // then closed: the run copies what came and stops at the pipe's end.
  BetweenSteps between(
      "GetFileAttributesA", 1,
      [&] {
        // The length keeps the final NUL, which arrives as the second blank of the expected
        // output.
        EXPECT_TRUE(pipe.Write(std::string("da\nta\0", 6)));
        // While a writer is open, a read of the emptied pipe waits for more, and the run would not
        // end.
        pipe.CloseWriter();
      },
      &positions);
  const RunOutcome outcome = RunProgram("tidybytes " + pipe.Name() + " " + Out(), &between);
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(ReadFileBytes(Out()), "da ta ");
}

TEST_F(OutputSteps, AFileThatTakesTheNameBeforeTheCommitIsLeftAsItIs) {
  Prepare();
  for (const std::string_view bytes : {"", "theirs"}) {
    SCOPED_TRACE(bytes);
    ExpectLeftAsMade([&](const std::string& path) { WriteFileBytes(path, std::string(bytes)); });
  }
}

}  // namespace
}  // namespace tidy::testing
