// A sink for the -check report that keeps what it is given.
#pragma once

#include <string>
#include <string_view>

#include "textmachine/check_report.h"

namespace tidy::testing {

class RecordedLines : public CheckSink {
 public:
  void Finding(std::string_view line) override { findings += line; }
  void Summary(std::string_view line) override { summaries += line; }
  std::string findings;
  std::string summaries;
};

}  // namespace tidy::testing
