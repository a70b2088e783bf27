#include "files/attributes.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "files/file_table.h"

namespace tidy {

namespace {
// Hidden, system, volume label, directory: an entry with any of these stays.
constexpr win::DWORD kProtected = 0x1E;
}  // namespace

win::DWORD GetAttributes(ErrorNumber& error, std::string_view path) {
  SystemPath system_path;
  try {
    system_path = ToSystemPath(path);
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return 0;
  }
  if (system_path.has_wildcard) {
    RecordError(error, errnum::kBadName);
    return 0;
  }
  const auto found =
      CallSystem([&] { return win::Sys().GetFileAttributesA(system_path.c_str()); });
  if (found.failed) {
    RecordError(error, found.number);
    return 0;
  }
  return found.value;
}

win::DWORD FileTypeAt(std::string_view path) {
  try {
    const SystemPath system_path = ToSystemPath(path);
    if (system_path.empty || system_path.has_wildcard) return win::FILE_TYPE_UNKNOWN;
    constexpr win::DWORD kAnyShare =
        win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
    const auto opened = CallSystem([&] {
      return win::Sys().CreateFileA(system_path.c_str(), 0, kAnyShare, nullptr,
                                    win::OPEN_EXISTING, 0, 0);
    });
    if (opened.value == win::INVALID_HANDLE_VALUE) return win::FILE_TYPE_UNKNOWN;
    const auto type = CallSystem([&] { return win::Sys().GetFileType(opened.value); });
    CallSystem([&] { return win::Sys().CloseHandle(opened.value); });
    return type.failed ? win::FILE_TYPE_UNKNOWN : type.value;
  } catch (const std::bad_alloc&) {
    return win::FILE_TYPE_UNKNOWN;
  }
}

namespace {
// Deletes what the search for `text` finds; the first `directory_length`
// bytes of `text` are its directory part.
void DeleteFound(ErrorNumber& error, const std::string& text, std::size_t directory_length) {
  win::FindData found;
  const auto first = CallSystem([&] { return win::Sys().FindFirstFileA(text.c_str(), &found); });
  if (first.failed) return RecordError(error, first.number);
  if (first.value == win::INVALID_HANDLE_VALUE) return;
  const win::HANDLE search = first.value;
  auto close_search = [&] { CallSystem([&] { return win::Sys().FindClose(search); }); };

  std::string path = text.substr(0, directory_length);
  for (;;) {
    if ((found.dwFileAttributes & kProtected) == 0) {
      path.resize(directory_length);
      path.append(found.cFileName, strnlen(found.cFileName, sizeof found.cFileName - 1));
      const auto deleted = CallSystem([&] { return win::Sys().DeleteFileA(path.c_str()); });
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

}  // namespace

void DeleteMatching(ErrorNumber& error, std::string_view pattern) {
  if (pattern.empty()) return;
  // A NUL would end the pattern early, and a shorter pattern matches other files.
  if (pattern.find('\0') != std::string_view::npos) return RecordError(error, errnum::kBadName);
  try {
    // "*.*" when the pattern names a directory with a final "/". The pattern is
    // never cut short: a shortened one would match other files.
    std::string text(pattern);
#ifdef _WIN32
    // Windows takes "\" and "/" between directories and "C:" before them.
    constexpr std::string_view kSeparators = "\\/:";
#else
    constexpr std::string_view kSeparators = "/";
#endif
    if (kSeparators.find(text.back()) != std::string_view::npos) text += "*.*";
    // Each match is deleted as the directory part (up to the last separator)
    // plus the name found, so the path names the file the search found.
    const std::size_t directory_length = text.find_last_of(kSeparators) + 1;
    DeleteFound(error, text, directory_length);
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
  }
}

}  // namespace tidy
