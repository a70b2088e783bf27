// Opens refused by a file's mode, which only POSIX has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_services_fixture.h"

namespace tidy {
namespace {

using testing::WriteFileBytes;

using PosixFileTableTest = FileServicesTest;

TEST_F(PosixFileTableTest, APermissionDeniedOpenRecords70) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  WriteFileBytes(At("in"), "x");
  ASSERT_EQ(::chmod(At("in").c_str(), 0), 0);
  Open(At("in"), kInputModeWord);
  EXPECT_EQ(PeekErrorNumber(error_), 70);
}

}  // namespace
}  // namespace tidy
