// The number of names of an open file, for the cleaning of a file into itself.
#include <sys/stat.h>

#include <cerrno>
#include <climits>

#include "platform/posix/posix_win_api.h"

namespace tidy::win {

DWORD PosixWinApi::GetFileLinkCount(HANDLE file) {
  struct stat info {};
  if (file < 0 || file > INT_MAX || ::fstat(static_cast<int>(file), &info) != 0) {
    SetLastErrorFromErrno(file < 0 || file > INT_MAX ? EBADF : errno);
    return 0;
  }
  return static_cast<DWORD>(info.st_nlink);
}

}  // namespace tidy::win
