#include "support/windows/windows_support.h"

namespace tidy::testing {

WinTempDir::WinTempDir() {
  char current[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryA(sizeof current, current);
  previous_current_ = current;
  ::SetCurrentDirectoryA(Path().c_str());
}

// Before the directory is removed, which it could not be while current.
WinTempDir::~WinTempDir() { ::SetCurrentDirectoryA(previous_current_.c_str()); }

std::string ProgramFolder() {
  char name[MAX_PATH + 1] = {};
  ::GetModuleFileNameA(nullptr, name, sizeof name);
  std::string path(name);
  return path.substr(0, path.find_last_of("\\/"));
}

}  // namespace tidy::testing
