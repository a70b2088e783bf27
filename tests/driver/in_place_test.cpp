// "-i" on the one command line of Windows, where no shell expands a
// wildcard: the program expands it in the name's folder itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bytes.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

TEST(InPlaceCommandLine, AWildcardIsExpandedInItsFolderWithoutDotFilesAndFolders) {
  TempDir dir;
  WriteFileBytes(dir / "a.log", "a\x01");
  WriteFileBytes(dir / "b.log", "b\x01");
  WriteFileBytes(dir / ".c.log", "c\x01");
  WriteFileBytes(dir / "d.txt", "d\x01");
  std::filesystem::create_directory(dir / "e.log");
  const RunOutcome outcome = RunProgram("tidybytes -i -lines \"" + (dir / "*.log") + "\"");
  EXPECT_EQ(outcome.exit_code, 0u) << outcome.out;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "a.log"), "a ");
  EXPECT_EQ(ReadFileBytes(dir / "b.log"), "b ");
  EXPECT_EQ(ReadFileBytes(dir / ".c.log"), "c\x01");
  EXPECT_EQ(ReadFileBytes(dir / "d.txt"), "d\x01");
  // A pattern that matches nothing is a name that names no file; the next
  // name is still cleaned, and the first failure's code stays.
  const RunOutcome none =
      RunProgram("tidybytes -i \"" + (dir / "*.none") + "\" \"" + (dir / "d.txt") + "\"");
  EXPECT_EQ(none.exit_code, 1u);
  EXPECT_EQ(none.out, FailureLines({"No input file: " + (dir / "*.none")}, 1));
  EXPECT_EQ(ReadFileBytes(dir / "d.txt"), "d ");
}

}  // namespace
}  // namespace tidy::testing
