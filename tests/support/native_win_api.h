// The platform layer the program itself uses on this system, for tests that
// run whole runs over real files.
#pragma once

#include "platform/win_api.h"

namespace tidy::testing {

inline win::WinApi& NativeWinApi() { return win::SystemWinApi(); }

}  // namespace tidy::testing
