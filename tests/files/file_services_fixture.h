// A fresh directory and an empty file table per test; every number a test
// opens is closed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error_number.h"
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

  ErrorNumber error_;
  testing::TempDir dir_;
  std::vector<FileNumber> opened_;
};

}  // namespace tidy
