#include "platform/error_number.h"

#include <array>

namespace tidy {

namespace {
// Indexed by the last-error codes 0 to 39.
constexpr std::array<std::uint8_t, 40> kLowCodes = {
    0,   // 0: no failure, never looked up
    75,  // 1 invalid function
    53,  // 2 file not found
    76,  // 3 path not found
    67,  // 4 too many open files
    70,  // 5 access denied
    51,  // 6 invalid handle
    241, // 7 arena trashed
    7,   // 8 not enough memory
    241, // 9 invalid block
    241, // 10 bad environment
    51,  // 11 bad format
    51,  // 12 invalid access
    51,  // 13 invalid data
    7,   // 14 out of memory
    68,  // 15 invalid drive
    75,  // 16 current directory
    74,  // 17 not same device
    53,  // 18 no more files
    70,  // 19 write protect
    68,  // 20 bad unit
    71,  // 21 not ready
    51,  // 22 bad command
    72,  // 23 CRC
    51,  // 24 bad length
    72,  // 25 seek
    72,  // 26 not DOS disk
    72,  // 27 sector not found
    72,  // 28 out of paper
    72,  // 29 write fault
    72,  // 30 read fault
    72,  // 31 general failure
    70,  // 32 sharing violation
    70,  // 33 lock violation
    72,  // 34 wrong disk
    72,  // 35
    70,  // 36 sharing buffer exceeded
    75,  // 37
    62,  // 38 handle EOF
    61,  // 39 handle disk full
};
}  // namespace

std::uint8_t MapLastError(win::DWORD code) {
  if (code < kLowCodes.size()) return kLowCodes[code];
  if (code == win::ERROR_INVALID_PARAMETER) return 5;
  if (code == win::ERROR_DISK_FULL) return 61;
  return 75;
}

namespace {
std::string& LastFailure() {
  // One per process: the program runs one thread.
  static std::string text;
  return text;
}
win::DWORD& LastCode() {
  static win::DWORD code = 0;
  return code;
}
}  // namespace

const std::string& LastFailureText() { return LastFailure(); }

win::DWORD LastFailureCode() { return LastCode(); }

void ForgetFailureText() {
  LastFailure().clear();
  LastCode() = 0;
}

namespace detail {
void NoteFailure(win::DWORD code) {
  LastFailure() = SystemErrorText(code);
  LastCode() = code;
}

SystemCallLock& TheSystemCallLock() {
  // Process-wide by nature: it guards the thread's last-error code and the
  // error mode around every system call, whoever makes it.
  static SystemCallLock lock;
  return lock;
}
win::UINT& SavedErrorMode() {
  // The process's error mode as found before a call changed it.
  static win::UINT mode = 0;
  return mode;
}
}  // namespace detail

}  // namespace tidy
