// Polling with a deadline, so that no test waits forever on another process.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tidy::testing {

// Waits up to `limit` for `done`; false when it never came.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tidy::testing
