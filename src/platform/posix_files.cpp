// File side of the POSIX layer. (First cut: plain descriptors; the sharing
// rules, attributes, search and deletion come with the file services.)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_win_api.h"

namespace tidy::win {

struct PosixWinApi::FileState {};

PosixWinApi::FileState* PosixWinApi::MakeFileState() { return new FileState(); }
void PosixWinApi::FileStateDeleter::operator()(FileState* state) const { delete state; }

namespace {
BOOL Unsupported() {
  SetLastErrorFromErrno(ENOSYS);
  return kFalse;
}
}  // namespace

HANDLE PosixWinApi::CreateFileA(const char*, DWORD, DWORD, SecurityAttributes*, DWORD,
                                DWORD, HANDLE) {
  Unsupported();
  return INVALID_HANDLE_VALUE;
}
DWORD PosixWinApi::GetFileType(HANDLE) { return FILE_TYPE_UNKNOWN; }
DWORD PosixWinApi::SetFilePointer(HANDLE, LONG, LONG*, DWORD) {
  Unsupported();
  return INVALID_SET_FILE_POINTER;
}
DWORD PosixWinApi::GetFileSize(HANDLE, DWORD*) {
  Unsupported();
  return INVALID_FILE_SIZE;
}

BOOL PosixWinApi::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  *read = 0;
  ssize_t got;
  do {
    got = ::read(static_cast<int>(file), buffer, count);
  } while (got == -1 && errno == EINTR);
  if (got < 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
  *read = static_cast<DWORD>(got);
  return kTrue;
}

BOOL PosixWinApi::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                            void*) {
  // All the bytes or an error: a short write is continued.
  *written = 0;
  const char* bytes = static_cast<const char*>(buffer);
  while (*written < count) {
    const ssize_t put = ::write(static_cast<int>(file), bytes + *written, count - *written);
    if (put < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return kFalse;
    }
    *written += static_cast<DWORD>(put);
  }
  return kTrue;
}

BOOL PosixWinApi::CloseHandle(HANDLE object) {
  if (CloseConsoleInput(object)) return kTrue;
  if (::close(static_cast<int>(object)) != 0) {
    SetLastErrorFromErrno(errno);
    return kFalse;
  }
  return kTrue;
}

DWORD PosixWinApi::GetFileAttributesA(const char*) {
  Unsupported();
  return INVALID_FILE_ATTRIBUTES;
}
HANDLE PosixWinApi::FindFirstFileA(const char*, FindData*) {
  Unsupported();
  return INVALID_HANDLE_VALUE;
}
BOOL PosixWinApi::FindNextFileA(HANDLE, FindData*) { return Unsupported(); }
BOOL PosixWinApi::FindClose(HANDLE) { return Unsupported(); }
BOOL PosixWinApi::DeleteFileA(const char*) { return Unsupported(); }

}  // namespace tidy::win
