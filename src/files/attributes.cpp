#include "files/attributes.h"

#include <algorithm>
#include <cstring>

#include "files/file_table.h"

namespace tidy {

namespace {
constexpr std::size_t kPatternBytes = 256;
// Hidden, system, volume label, directory: an entry with any of these stays.
constexpr win::DWORD kProtected = 0x1E;
}  // namespace

win::DWORD GetAttributes(ErrorNumber& error, std::string_view path) {
  const SystemPath system_path = ToSystemPath(path);
  if (system_path.has_wildcard) {
    RecordError(error, errnum::kBadName);
    return 0;
  }
  const auto found =
      CallSystem([&] { return win::Sys().GetFileAttributesA(system_path.bytes); });
  if (found.failed) {
    RecordError(error, found.number);
    return 0;
  }
  return found.value;
}

void DeleteMatching(ErrorNumber& error, std::string_view pattern) {
  // The pattern, "*.*" when it names a directory with a final "/", and the NUL.
  char text[kPatternBytes + 4];
  std::size_t length = std::min(pattern.size(), kPatternBytes);
  if (length == 0) return;
  std::memcpy(text, pattern.data(), length);
  if (text[length - 1] == '/') {
    std::memcpy(text + length, "*.*", 3);
    length += 3;
  }
  text[length] = '\0';
  // Each match is deleted as the directory part (up to the last "/") plus
  // the name found, so the path names the file the search found.
  const std::size_t directory_length = std::string_view(text, length).rfind('/') + 1;

  win::FindData found;
  const auto first = CallSystem([&] { return win::Sys().FindFirstFileA(text, &found); });
  if (first.failed) return RecordError(error, first.number);
  if (first.value == win::INVALID_HANDLE_VALUE) return;
  const win::HANDLE search = first.value;
  auto close_search = [&] { CallSystem([&] { return win::Sys().FindClose(search); }); };

  char path[sizeof text + win::MAX_PATH];
  std::memcpy(path, text, directory_length);
  for (;;) {
    if ((found.dwFileAttributes & kProtected) == 0) {
      const std::size_t name_length = strnlen(found.cFileName, win::MAX_PATH - 1);
      std::memcpy(path + directory_length, found.cFileName, name_length);
      path[directory_length + name_length] = '\0';
      const auto deleted = CallSystem([&] { return win::Sys().DeleteFileA(path); });
      if (deleted.failed) {
        close_search();
        return RecordError(error, deleted.number);
      }
    }
    const auto next = CallSystem([&] { return win::Sys().FindNextFileA(search, &found); });
    if (!next.failed && next.value != win::kFalse) continue;
    // The end of the search ("no more files", 53) is no failure; a refusal
    // that left no code ends it too rather than repeat the same entry.
    close_search();
    if (next.failed && next.number != errnum::kNotFound) RecordError(error, next.number);
    return;
  }
}

}  // namespace tidy
