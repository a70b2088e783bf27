// Start-up: the per-thread state it cannot set up ends the process with 255
// before the run begins.
#include <gtest/gtest.h>

#include "app/process.h"
#include "support/run_harness.h"
#include "support/temp_dir.h"

namespace tidy::testing {
namespace {

TEST(Startup, PerThreadStateThatCannotBeSetUpEndsWith255AndDoesNothing) {
  TempDir dir;
  WriteFileBytes(dir / "in", "data");
  for (const bool tls_fails : {true, false}) {
    TestProcess process(&NativeWinApi());
    process.command_line = "tidybytes " + (dir / "in") + " " + (dir / "out");
    process.tls_fails = tls_fails;
    process.global_alloc_fails = !tls_fails;
    EXPECT_EQ(RunToExit([] { StartProcess(); }), 255u);
    EXPECT_EQ(process.stdout_bytes, "");
    EXPECT_FALSE(PathExists(dir / "out"));
  }
}

TEST(Startup, StandardHandlesFromTheStartupInformationCarryTheMessages) {
  // The double hands out its own standard handles through the startup
  // information; the usage lines must arrive there.
  const RunOutcome outcome = RunProgram("tidybytes");
  EXPECT_EQ(outcome.exit_code, 5u);
  EXPECT_NE(outcome.out.find("   Tidybytes [infile] [outfile]\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tidy::testing
