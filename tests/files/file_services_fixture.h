// A fresh directory and an empty file table per test; every number a test
// opens is closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/error_number.h"
#include "files/block_io.h"
#include "files/file_table.h"
#include "support/temp_dir.h"

namespace tidy {

class FileServicesTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetFileTable(); }
  void TearDown() override {
    ErrorNumber ignored;
    for (const FileNumber number : opened_) CloseFile(ignored, number);
    ResetFileTable();
  }

  std::string At(const std::string& name) const { return dir_ / name; }

  // Opens `path` under the next free number, as the driver does: the error
  // word is cleared first and left for the test to read.
  FileNumber Open(const std::string& path, ModeWord mode) {
    const FileNumber number = NextFreeFileNumber();
    ClearErrorNumber(error_);
    OpenFile(error_, number, path, mode);
    opened_.push_back(number);
    return number;
  }

  // ReadBlockInto's bytes as a text; its count must fit the buffer.
  ByteString Read(FileNumber number, std::int32_t count) {
    ByteString buffer(static_cast<std::size_t>(std::max(count, 0)), '#');
    const std::int32_t got =
        ReadBlockInto(error_, number, reinterpret_cast<unsigned char*>(buffer.data()), count);
    EXPECT_GE(got, 0);
    EXPECT_LE(got, std::max(count, 0));
    buffer.resize(static_cast<std::size_t>(std::clamp(got, 0, std::max(count, 0))));
    return buffer;
  }

  ErrorNumber error_;
  testing::TempDir dir_;
  std::vector<FileNumber> opened_;
};

}  // namespace tidy
