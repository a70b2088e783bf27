// The number of names of an open file, for the cleaning of a file into itself.
#include "platform/windows/system_headers.h"

namespace tidy::win {

DWORD WindowsWinApi::GetFileLinkCount(HANDLE file) {
  ::BY_HANDLE_FILE_INFORMATION system{};
  if (!::GetFileInformationByHandle(ToSystem(file), &system)) return 0;
  return static_cast<DWORD>(system.nNumberOfLinks);
}

}  // namespace tidy::win
