#include "platform/win_api.h"

namespace tidy::win {

namespace {
// The platform: a process has one. A test's double, or nullptr for the
// system's own layer.
WinApi* g_current = nullptr;
}  // namespace

WinApi& Sys() { return g_current != nullptr ? *g_current : SystemWinApi(); }

WinApi* SetSys(WinApi* api) {
  WinApi* previous = g_current != nullptr ? g_current : &SystemWinApi();
  g_current = api;
  return previous;
}

}  // namespace tidy::win
