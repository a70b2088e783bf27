// The platform layer the program itself uses on this system, for tests that
// run whole runs over real files.
#pragma once

#ifdef _WIN32
#include "platform/windows/windows_win_api.h"
#else
#include "platform/posix/posix_win_api.h"
#endif

namespace tidy::testing {

inline win::WinApi& NativeWinApi() {
#ifdef _WIN32
  return win::TheWindowsWinApi();
#else
  return win::ThePosixWinApi();
#endif
}

}  // namespace tidy::testing
