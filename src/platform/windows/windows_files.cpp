// File side of the Windows layer: open, type, position, size, transfer,
// close, attributes, directory search and deletion. Every name goes to the
// system's UTF-16 ("W") calls.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/windows/system_headers.h"
#include "platform/windows/wide_names.h"

namespace tidy::win {

namespace {
// A found name in the program's form of names.
void CopyFindData(const ::WIN32_FIND_DATAW& system, FindData* data) {
  data->dwFileAttributes = static_cast<DWORD>(system.dwFileAttributes);
  data->nFileSizeHigh = static_cast<DWORD>(system.nFileSizeHigh);
  data->nFileSizeLow = static_cast<DWORD>(system.nFileSizeLow);
  // Clears the whole field, so that nothing of a longer name from an earlier find stays behind the
  // new one.
  std::memset(data->cFileName, 0, sizeof data->cFileName);
  const std::string name = Wtf8FromWide(system.cFileName);
  // The limit is in bytes, not UTF-16 units, and one unit can take three bytes. A name that is too
  // long is cut there, and the last byte stays zero as the terminator.
  std::memcpy(data->cFileName, name.data(), std::min(name.size(), sizeof data->cFileName - 1));
}

// What the caller of a call sees of its last-error code is the call's own,
// not what making its name left behind.
template <typename Call>
auto WithName(Call&& call) {
  ::SetLastError(0);
  // Nothing may be put between the call and this return that could change the last-error code. A
  // call that leaves the code alone shows 0.
  return call();
}
}  // namespace

HANDLE WindowsWinApi::CreateFileA(const char* name, DWORD access, DWORD share,
                                  SecurityAttributes* security, DWORD disposition,
                                  DWORD flags, HANDLE template_file) {
  ::SECURITY_ATTRIBUTES system{};
  // Without `security` the system gets a null pointer, not an empty structure. The length is that
  // of the system's own structure, whatever the caller's holds.
  if (security != nullptr) {
    system.nLength = sizeof system;
    system.lpSecurityDescriptor = security->lpSecurityDescriptor;
    system.bInheritHandle = security->bInheritHandle;
  }
  ::SECURITY_ATTRIBUTES* const given = security != nullptr ? &system : nullptr;
  std::wstring wide;
  // Returns before WithName clears the code, so the reason SystemName set reaches the caller.
  if (!SystemName(name, &wide)) return INVALID_HANDLE_VALUE;
  return FromSystem(WithName([&] {
    return ::CreateFileW(wide.c_str(), access, share, given, disposition, flags,
                         ToSystem(template_file));
  }));
}

// An unknown type and a failure can both come back as 0; only the last-error code tells them
// apart.
DWORD WindowsWinApi::GetFileType(HANDLE file) {
  return static_cast<DWORD>(::GetFileType(ToSystem(file)));
}

// With `distance_high` the distance is a signed 64-bit value in two halves: high 1 and low 0 move
// by 4 GiB. Without it, `distance` alone is a signed 32-bit move. A result of 0xFFFFFFFF may be a
// failure or the low half of a real position, which the last-error code decides.
DWORD WindowsWinApi::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                                    DWORD method) {
  ::LONG high = distance_high != nullptr ? *distance_high : 0;
  const ::DWORD low = ::SetFilePointer(ToSystem(file), distance,
                                       distance_high != nullptr ? &high : nullptr, method);
  if (distance_high != nullptr) *distance_high = static_cast<LONG>(high);
  return static_cast<DWORD>(low);
}

// A file of 0x100000005 bytes returns 5 with `*size_high` 1; a caller that passes null loses the
// upper half. As with the position, 0xFFFFFFFF alone does not prove a failure.
DWORD WindowsWinApi::GetFileSize(HANDLE file, DWORD* size_high) {
  ::DWORD high = 0;
  const ::DWORD low = ::GetFileSize(ToSystem(file), size_high != nullptr ? &high : nullptr);
  if (size_high != nullptr) *size_high = static_cast<DWORD>(high);
  return static_cast<DWORD>(low);
}

BOOL WindowsWinApi::GetFileInformationByHandle(HANDLE file, FileIdentity* identity) {
  ::BY_HANDLE_FILE_INFORMATION system{};
  // On failure `*identity` keeps what it held, so it means something only after kTrue.
  if (!::GetFileInformationByHandle(ToSystem(file), &system)) return kFalse;
  // The index is unique only within its volume, so two files are the same only when all three
  // values agree.
  identity->dwVolumeSerialNumber = static_cast<DWORD>(system.dwVolumeSerialNumber);
  identity->nFileIndexHigh = static_cast<DWORD>(system.nFileIndexHigh);
  identity->nFileIndexLow = static_cast<DWORD>(system.nFileIndexLow);
  return kTrue;
}

BOOL WindowsWinApi::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read,
                             void* overlapped) {
  ::DWORD moved = 0;
  // At the end of a file a synchronous read succeeds with 0 bytes moved, so `ok` alone does not
  // tell a caller that data came.
  const BOOL ok = ::ReadFile(ToSystem(file), buffer, count, read != nullptr ? &moved : nullptr,
                             static_cast<::OVERLAPPED*>(overlapped));
  if (read != nullptr) *read = static_cast<DWORD>(moved);
  return ok;
}

BOOL WindowsWinApi::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                              void* overlapped) {
  ::DWORD moved = 0;
  const BOOL ok = ::WriteFile(ToSystem(file), buffer, count,
                              written != nullptr ? &moved : nullptr,
                              static_cast<::OVERLAPPED*>(overlapped));
  // Written back after a failure too, so the caller never sees a count left from an earlier call.
  if (written != nullptr) *written = static_cast<DWORD>(moved);
  return ok;
}

BOOL WindowsWinApi::CloseHandle(HANDLE object) { return ::CloseHandle(ToSystem(object)); }

DWORD WindowsWinApi::GetFileAttributesA(const char* name) {
  std::wstring wide;
  // The same value the system gives for a name it cannot find; the last-error code tells a
  // malformed name from a missing file.
  if (!SystemName(name, &wide)) return INVALID_FILE_ATTRIBUTES;
  return static_cast<DWORD>(WithName([&] { return ::GetFileAttributesW(wide.c_str()); }));
}

HANDLE WindowsWinApi::FindFirstFileA(const char* pattern, FindData* data) {
  std::wstring wide;
  if (!SystemName(pattern, &wide)) return INVALID_HANDLE_VALUE;
  ::WIN32_FIND_DATAW system{};
  const ::HANDLE search = WithName([&] { return ::FindFirstFileW(wide.c_str(), &system); });
  // `data` is filled only when something was found. The handle returned then belongs to the
  // caller, who ends the search with FindClose, not CloseHandle.
  if (search != kSystemInvalidHandle) CopyFindData(system, data);
  return FromSystem(search);
}

BOOL WindowsWinApi::FindNextFileA(HANDLE search, FindData* data) {
  ::WIN32_FIND_DATAW system{};
  const BOOL ok = ::FindNextFileW(ToSystem(search), &system);
  // At the end of the matches the copy is skipped, so `data` still holds the last one and the
  // system's code for "no more files" stays readable.
  if (ok) CopyFindData(system, data);
  return ok;
}

BOOL WindowsWinApi::FindClose(HANDLE search) { return ::FindClose(ToSystem(search)); }

BOOL WindowsWinApi::DeleteFileA(const char* name) {
  std::wstring wide;
  // A name that cannot be converted deletes nothing: the system is not called at all.
  if (!SystemName(name, &wide)) return FALSE;
  return WithName([&] { return ::DeleteFileW(wide.c_str()); });
}

}  // namespace tidy::win
