// The message lines of a run started from a shell, as tests check them.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tidy::testing {

// Whether `err` is one complaint line that begins with `start` (its usual
// words and the name; a reason may follow), then "ErrorLevel: n", each
// line ended by LF alone.
inline ::testing::AssertionResult IsComplaint(const std::string& err, const std::string& start,
                                              int level) {
  const std::string last = "ErrorLevel: " + std::to_string(level) + "\n";
  const std::size_t first_end = err.find('\n');
  const bool ok = err.rfind(start, 0) == 0 && err.find('\r') == std::string::npos &&
                  first_end != std::string::npos && err.substr(first_end + 1) == last;
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "lines \"" << err << "\", want \"" << start << "...\\n"
                                       << last << "\"";
}

}  // namespace tidy::testing
