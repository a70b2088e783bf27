// The deletion among what only POSIX has: FIFOs, and names holding ":" and
// "\", which are bytes like any other there.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "file_services_fixture.h"
#include "files/attributes.h"

namespace tidy {
namespace {

using testing::PathExists;
using testing::WriteFileBytes;

using PosixAttributesTest = FileServicesTest;

TEST_F(PosixAttributesTest, DeleteMatchingLeavesAFifoAndTakesAnyByteInAName) {
  ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0666), 0);
  WriteFileBytes(At("a:b\\c"), "x");
  struct Case {
    std::string name;
    bool stays;
  };
  const Case cases[] = {{"a:b\\c", false}, {"fifo", true}};
  for (const Case& c : cases) {
    ClearErrorNumber(error_);
    DeleteMatching(error_, At(c.name));
    EXPECT_EQ(PeekErrorNumber(error_), 0) << c.name;
    EXPECT_EQ(PathExists(At(c.name)), c.stays) << c.name;
  }
}

}  // namespace
}  // namespace tidy
