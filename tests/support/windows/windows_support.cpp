#include "support/windows/windows_support.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace tidy::testing {

WinTempDir::WinTempDir() {
  char base[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof base, base);
  char current[MAX_PATH + 1] = {};
  ::GetCurrentDirectoryA(sizeof current, current);
  previous_current_ = current;
  for (unsigned attempt = 0;; ++attempt) {
    path_ = std::string(base) + "tidybytes-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(::GetTickCount()) + "-" + std::to_string(attempt);
    if (::CreateDirectoryA(path_.c_str(), nullptr)) break;
  }
  ::SetCurrentDirectoryA(path_.c_str());
}

WinTempDir::~WinTempDir() {
  ::SetCurrentDirectoryA(previous_current_.c_str());
  std::error_code ignored;
  // Attributes that protect an entry would stop its removal.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    ::SetFileAttributesA(entry.path().string().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string ProgramFolder() {
  char name[MAX_PATH + 1] = {};
  ::GetModuleFileNameA(nullptr, name, sizeof name);
  std::string path(name);
  return path.substr(0, path.find_last_of("\\/"));
}

}  // namespace tidy::testing
