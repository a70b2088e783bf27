// The overwrite question as a person answers it, shared by the test on a
// Linux terminal and the test in a Windows console under Wine: the keys
// typed, and what the run must leave on the screen and in the output.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace tidy::testing {

inline const std::string kQuestion = "Output file already exists. Press y[enter] to overwrite.";
inline const std::string kDeclined = "User requested to leave output file alone. Operation cancelled.";

// The input, the output it gives, and the output that stood there before.
inline const std::string kAnswerInput = "ab\x01" "c\n";
inline const std::string kAnswerReplaced = "ab c ";
inline const std::string kAnswerOld = "old output";

struct AnswerCase {
  const char* name;
  std::string keys;
  int exit_code;
  std::string shown;  // what stands behind the question
};
inline void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

// A terminal's Backspace key sends DEL (Wine makes it the console's Backspace).
inline const AnswerCase kAnswerCases[] = {
    {"Y", "y\r", 0, "y"},
    {"CapitalY", "Y\r", 0, "Y"},
    {"N", "n\r", 9, "n"},
    {"Yes", "yes\r", 9, "yes"},
    {"BackspaceEditsTheAnswer", "n\x7fy\r", 0, "y"},
};

inline std::string AnswerCaseName(const ::testing::TestParamInfo<AnswerCase>& info) {
  return info.param.name;
}

// After answer `c`: the question on `row` with the answer behind it; then
// nothing (the output replaced) or the two lines of a declined question (the
// output as it was). `screen` needs Row(int); `shown` is added to each failure.
template <class Screen>
void ExpectAnswered(const AnswerCase& c, const Screen& screen, int row, const std::string& output,
                    const std::string& shown = "") {
  EXPECT_EQ(screen.Row(row), kQuestion + c.shown) << shown;
  if (c.exit_code == 0) {
    EXPECT_EQ(output, kAnswerReplaced);
    EXPECT_EQ(screen.Row(row + 1), "") << shown;
  } else {
    EXPECT_EQ(output, kAnswerOld);
    EXPECT_EQ(screen.Row(row + 1), kDeclined) << shown;
    EXPECT_EQ(screen.Row(row + 2), "ErrorLevel: 9") << shown;
  }
}

}  // namespace tidy::testing
