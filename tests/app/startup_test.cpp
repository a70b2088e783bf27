// Start-up: the standard handles come from the startup information.
#include <gtest/gtest.h>

#include "app/process.h"
#include "support/run_harness.h"

namespace tidy::testing {
namespace {

TEST(Startup, StandardHandlesFromTheStartupInformationCarryTheMessages) {
  // The double hands out its own standard handles through the startup
  // information; the usage lines must arrive there.
  const RunOutcome outcome = RunProgram("tidybytes");
  EXPECT_EQ(outcome.exit_code, 5u);
  EXPECT_NE(outcome.out.find("   Tidybytes [infile] [outfile]\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tidy::testing
