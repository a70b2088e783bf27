// Compares large byte strings and, when they differ, says where instead of
// printing megabytes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>

namespace tidy::testing {

// Passes when the strings are equal; otherwise the failure gives both sizes, the first differing
// offset and up to 16 bytes from there on each side.
inline ::testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  const auto first = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  const auto at = static_cast<std::size_t>(first.first - actual.begin());
  auto around = [at](const std::string& bytes) {
    // The offset can equal the shorter size, where substr gives an empty string: "abc" against
    // "abcd" differs at 3.
    return ::testing::PrintToString(bytes.substr(at, 16));
  };
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected; first difference at "
         << at << ": " << around(actual) << " instead of " << around(expected);
}

}  // namespace tidy::testing
