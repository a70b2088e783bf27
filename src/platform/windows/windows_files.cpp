// File side of the Windows layer: open, type, position, size, transfer,
// close, attributes, directory search and deletion.
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/windows/system_headers.h"

namespace tidy::win {

namespace {
// Passes the program's file calls to the system, choosing between its "A" and "W" functions
// wherever a name is given. LongName decides: when it yields a wide name, the "W" call runs
// through AfterLongName; otherwise, also when conversion fails, the "A" call gets the name
// unchanged. The two CopyFindData overloads bring either kind of search result into the same
// FindData, so callers cannot tell which way was taken. Calls on open handles need no such choice
// and convert only handles and counts.
void CopyFindData(const ::WIN32_FIND_DATAA& system, FindData* data) {
  data->dwFileAttributes = static_cast<DWORD>(system.dwFileAttributes);
  data->nFileSizeHigh = static_cast<DWORD>(system.nFileSizeHigh);
  data->nFileSizeLow = static_cast<DWORD>(system.nFileSizeLow);
  // The copy below takes the whole array, terminator included, so both arrays must have the same
  // size.
  static_assert(sizeof data->cFileName == sizeof system.cFileName);
  std::memcpy(data->cFileName, system.cFileName, sizeof data->cFileName);
}

// A found name in the ANSI code page, as FindFirstFileA would give it.
void CopyFindData(const ::WIN32_FIND_DATAW& system, FindData* data) {
  data->dwFileAttributes = static_cast<DWORD>(system.dwFileAttributes);
  data->nFileSizeHigh = static_cast<DWORD>(system.nFileSizeHigh);
  data->nFileSizeLow = static_cast<DWORD>(system.nFileSizeLow);
  // The conversion below may fill 259 of the 260 bytes, so the last one stays 0 and the name is
  // terminated even if it does not fit.
  std::memset(data->cFileName, 0, sizeof data->cFileName);
  ::WideCharToMultiByte(CP_ACP, 0, system.cFileName, -1, data->cFileName,
                        static_cast<int>(sizeof data->cFileName) - 1, nullptr, nullptr);
}

bool Letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool Separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// `name` converted from the ANSI code page, as the "A" calls convert theirs.
bool Widen(std::string_view name, std::wstring* wide) {
  // Measures first. The length is passed explicitly, so count has no terminator in it; an empty
  // name gives 0 and is refused.
  const int count = ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                                          nullptr, 0);
  if (count <= 0) return false;
  wide->assign(static_cast<std::size_t>(count), L'\0');
  return ::MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()),
                               wide->data(), count) == count;
}

// The names that the "A" calls cannot take go to the "W" calls: the long
// form ("\\?\C:\..."), as given, and an absolute path of MAX_PATH bytes or
// more, which is put in that form (made whole first, since the system does
// not resolve "." and ".." or take "/" in it). Every other name stays with
// the "A" calls, so short names behave as they always did.
bool LongName(const char* name, std::wstring* wide) {
  const std::string_view given(name);
  const bool prefixed = given.starts_with("\\\\?\\");
  // The size leaves out the terminator, so a name of 259 bytes still fits MAX_PATH and stays with
  // the "A" calls, while 260 goes on.
  if (!prefixed && given.size() < MAX_PATH) return false;
  // The separator is required: "C:\x" and "C:/x" are absolute, but "C:x" depends on the drive's
  // current directory.
  const bool drive = given.size() > 2 && Letter(given[0]) && given[1] == ':' &&
                     Separator(static_cast<wchar_t>(given[2]));
  // Takes "\\server\share"; a third character of "?" or "." marks a device or long form, not a
  // server.
  const bool share = given.size() > 2 && Separator(static_cast<wchar_t>(given[0])) &&
                     Separator(static_cast<wchar_t>(given[1])) && given[2] != '?' &&
                     given[2] != '.';
  // A relative path stays with the "A" calls however long it is.
  if (!prefixed && !drive && !share) return false;
  try {
    std::wstring converted;
    if (!Widen(given, &converted)) return false;
    if (prefixed) {
      *wide = std::move(converted);
      return true;
    }
    // With no buffer the result counts the terminator, while the second call's result does not. A
    // full path of 300 characters gives need 301 and got 300, so got >= need means that it did not
    // fit. The resize then drops the spare place.
    const ::DWORD need = ::GetFullPathNameW(converted.c_str(), 0, nullptr, nullptr);
    if (need == 0) return false;
    std::wstring full(need, L'\0');
    const ::DWORD got = ::GetFullPathNameW(converted.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return false;
    full.resize(got);
    // A device ("\\.\NUL") or anything else the system made of it: as given.
    if (drive && full.size() > 2 && full[1] == L':' && full[2] == L'\\') {
      *wide = L"\\\\?\\" + full;
    } else if (share && full.starts_with(L"\\\\") && full.size() > 2 && full[2] != L'?' &&
               full[2] != L'.') {
      *wide = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
      return false;
    }
    // For example, "C:\a\..\b" has become "\\?\C:\b", and "\\server\share\x" has become
    // "\\?\UNC\server\share\x", its two leading backslashes replaced by the prefix.
    return true;
  } catch (const std::bad_alloc&) {
    // Running out of memory counts as no long name, so the caller falls back to the "A" call and
    // no exception leaves here.
    return false;
  }
}

// What the caller of a call sees of its last-error code is the call's own.
template <typename Call>
auto AfterLongName(Call&& call) {
  ::SetLastError(0);
  // LongName's own system calls may have left an error code; it is cleared above, before the real
  // call sets its own.
  return call();
}
}  // namespace

HANDLE WindowsWinApi::CreateFileA(const char* name, DWORD access, DWORD share,
                                  SecurityAttributes* security, DWORD disposition,
                                  DWORD flags, HANDLE template_file) {
  ::SECURITY_ATTRIBUTES system{};
  if (security != nullptr) {
    // The length is that of the system's structure, not the caller's nLength of 12, which would be
    // too small where pointers take 8 bytes.
    system.nLength = sizeof system;
    system.lpSecurityDescriptor = security->lpSecurityDescriptor;
    system.bInheritHandle = security->bInheritHandle;
  }
  ::SECURITY_ATTRIBUTES* const given = security != nullptr ? &system : nullptr;
  std::wstring wide;
  if (LongName(name, &wide)) {
    // A failed open comes back as the system's invalid handle, which FromSystem turns into -1, the
    // interface's INVALID_HANDLE_VALUE.
    return FromSystem(AfterLongName([&] {
      return ::CreateFileW(wide.c_str(), access, share, given, disposition, flags,
                           ToSystem(template_file));
    }));
  }
  return FromSystem(
      ::CreateFileA(name, access, share, given, disposition, flags, ToSystem(template_file)));
}

DWORD WindowsWinApi::GetFileType(HANDLE file) {
  return static_cast<DWORD>(::GetFileType(ToSystem(file)));
}

DWORD WindowsWinApi::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                                    DWORD method) {
  ::LONG high = distance_high != nullptr ? *distance_high : 0;
  // With distance_high the move is 64 bits wide: high 1 and distance 0 mean 4 GiB. Without it,
  // distance alone is a signed 32-bit move, so null must be passed on as null.
  const ::DWORD low = ::SetFilePointer(ToSystem(file), distance,
                                       distance_high != nullptr ? &high : nullptr, method);
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(high);
  // With distance_high given, 0xFFFFFFFF can also be the low half of a valid position; the
  // last-error code tells it from a failure.
  return static_cast<DWORD>(low);
}

DWORD WindowsWinApi::GetFileSize(HANDLE file, DWORD* size_high) {
  ::DWORD high = 0;
  // The size is high * 2^32 + low, so high 1 and low 5 mean 4294967301 bytes.
  const ::DWORD low = ::GetFileSize(ToSystem(file), size_high != nullptr ? &high : nullptr);
  if (size_high != nullptr) *size_high = static_cast<DWORD>(high);
  return static_cast<DWORD>(low);
}

BOOL WindowsWinApi::GetFileInformationByHandle(HANDLE file, FileIdentity* identity) {
  ::BY_HANDLE_FILE_INFORMATION system{};
  // On failure identity keeps its old values, so the result must be checked before comparing
  // files.
  if (!::GetFileInformationByHandle(ToSystem(file), &system)) return kFalse;
  identity->dwVolumeSerialNumber = static_cast<DWORD>(system.dwVolumeSerialNumber);
  identity->nFileIndexHigh = static_cast<DWORD>(system.nFileIndexHigh);
  identity->nFileIndexLow = static_cast<DWORD>(system.nFileIndexLow);
  return kTrue;
}

BOOL WindowsWinApi::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read,
                             void* overlapped) {
  ::DWORD moved = 0;
  const BOOL ok = ::ReadFile(ToSystem(file), buffer, count, read != nullptr ? &moved : nullptr,
                             static_cast<::OVERLAPPED*>(overlapped));
  // The count is stored after a failure too. On a disk file, success with 0 bytes for a nonzero
  // request means the end of the file.
  if (read != nullptr) *read = static_cast<DWORD>(moved);
  return ok;
}

BOOL WindowsWinApi::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                              void* overlapped) {
  ::DWORD moved = 0;
  const BOOL ok = ::WriteFile(ToSystem(file), buffer, count,
                              written != nullptr ? &moved : nullptr,
                              static_cast<::OVERLAPPED*>(overlapped));
  if (written != nullptr) *written = static_cast<DWORD>(moved);
  return ok;
}

BOOL WindowsWinApi::CloseHandle(HANDLE object) { return ::CloseHandle(ToSystem(object)); }

DWORD WindowsWinApi::GetFileAttributesA(const char* name) {
  std::wstring wide;
  if (LongName(name, &wide)) {
    return static_cast<DWORD>(AfterLongName([&] { return ::GetFileAttributesW(wide.c_str()); }));
  }
  return static_cast<DWORD>(::GetFileAttributesA(name));
}

// FindNextFileA continues a search that FindFirstFileW began: the handle is
// the same kind.
HANDLE WindowsWinApi::FindFirstFileA(const char* pattern, FindData* data) {
  std::wstring wide;
  if (LongName(pattern, &wide)) {
    ::WIN32_FIND_DATAW system{};
    const ::HANDLE search = AfterLongName([&] { return ::FindFirstFileW(wide.c_str(), &system); });
    // data is filled only when something was found; after a failure it keeps its old contents.
    if (search != kSystemInvalidHandle) CopyFindData(system, data);
    return FromSystem(search);
  }
  ::WIN32_FIND_DATAA system{};
  const ::HANDLE search = ::FindFirstFileA(pattern, &system);
  if (search != kSystemInvalidHandle) CopyFindData(system, data);
  return FromSystem(search);
}

BOOL WindowsWinApi::FindNextFileA(HANDLE search, FindData* data) {
  ::WIN32_FIND_DATAA system{};
  const BOOL ok = ::FindNextFileA(ToSystem(search), &system);
  // At the end of the search the system fails with ERROR_NO_MORE_FILES, and data still holds the
  // previous entry.
  if (ok) CopyFindData(system, data);
  return ok;
}

// A search handle is closed here and not with CloseHandle, whichever function began the search.
BOOL WindowsWinApi::FindClose(HANDLE search) { return ::FindClose(ToSystem(search)); }

BOOL WindowsWinApi::DeleteFileA(const char* name) {
  std::wstring wide;
  if (LongName(name, &wide)) return AfterLongName([&] { return ::DeleteFileW(wide.c_str()); });
  return ::DeleteFileA(name);
}

}  // namespace tidy::win
