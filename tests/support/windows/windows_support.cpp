/*
 * Moves the process into a test's own directory and back, and handles files through the
 * wide-character calls. TempDir's constructor has already made the directory when WinTempDir saves
 * the old current one and enters it. The file helpers report no errors: a failed open writes
 * nothing or reads as empty.
 */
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
  // Cuts before the last separator of either kind: "C:\t\a.exe" gives "C:\t".
  return path.substr(0, path.find_last_of("\\/"));
}

// Each byte becomes one wide character with no code page conversion, so only ASCII comes out
// right.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

void WriteWide(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
}

std::string ReadWide(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes;
  char chunk[65536];
  // A successful read of zero bytes marks the end of the file.
  DWORD got = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
  ::CloseHandle(file);
  return bytes;
}

bool ExistsWide(const std::wstring& path) {
  // True for directories too.
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tidy::testing
