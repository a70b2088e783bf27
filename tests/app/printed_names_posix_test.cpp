// File names in the message lines come from whoever named the files: their
// control bytes would drive the terminal that shows the line (set its title,
// clear it) or forge lines a script reads. Each byte below 32, and 127, is
// shown as '?'; bytes from 128 up are left for the terminal's character set.
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

const std::string kBinary = TIDY_BINARY;

TEST(PrintedNames, ControlBytesInANameArePrintedAsQuestionMarks) {
  const struct {
    std::string in, out;
    std::string expected_out, expected_err;
    int level;
  } cases[] = {
      {"no\x1b]0;PWNED\a\x1b[2J", "out", "",
       "No input file: no?]0;PWNED??[2J: No such file or directory\nErrorLevel: 1\n", 1},
      {"x\nErrorLevel: 0", "out", "",
       "No input file: x?ErrorLevel: 0: No such file or directory\nErrorLevel: 1\n", 1},
      {"caf\xc3\xa9\x7f\t\x01\x1f \xff", "out", "",
       "No input file: caf\xc3\xa9???? \xff: No such file or directory\nErrorLevel: 1\n", 1},
      {"bad\x1b[2J", "-", "", "No input file: bad?[2J: No such file or directory\nErrorLevel: 1\n", 1},
      {"in", "missing/x\nErrorLevel: 0", "",
       "Cannot create output file: missing/x?ErrorLevel: 0: No such file or directory\n"
       "ErrorLevel: 3\n", 3},
      {"in", "missing/\x1b]0;PWNED\a\x7f\xc3\xa9", "",
       "Cannot create output file: missing/?]0;PWNED??\xc3\xa9: No such file or directory\n"
       "ErrorLevel: 3\n", 3},
  };
  TempDir dir;
  WriteFileBytes(dir / "in", "data");
  ChildOptions options;
  options.before_exec = [&dir] {
    if (::chdir(dir.Path().c_str()) != 0) GiveUpInChild("chdir");
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.in) + " -> " + ::testing::PrintToString(c.out));
    const ChildResult r = RunChild({kBinary, c.in, c.out}, options);
    EXPECT_EQ(r.exit_code, c.level);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, c.expected_err);
  }
  EXPECT_EQ(ReadFileBytes(dir / "in"), "data");
}

}  // namespace
}  // namespace tidy::testing
