// Process side of the POSIX layer: command line, standard handles, the end of
// the process and the last-error code.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/posix/posix_win_api.h"

namespace tidy::win {

namespace {
// Each thread has its own pair, so a failed call on one thread cannot change the code another is
// about to read.
thread_local DWORD t_last_error = 0;
// The errno the last-error code was made from; 0 when the layer set the
// code itself.
thread_local int t_last_errno = 0;

// Cuts the path at its last slash: "out/a.txt" checks "out", and "/a.txt" keeps one character and
// checks "/". stat follows links, so a link to a directory counts as one.
bool ParentDirectoryExists(const char* path) {
  std::string parent(path);
  const auto slash = parent.find_last_of('/');
  if (slash == std::string::npos) return true;  // the current directory
  parent.resize(slash == 0 ? 1 : slash);
  struct stat info;
  return ::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

// Several errnos share one code, so the mapping cannot be undone: ENOSPC, EDQUOT and EFBIG all
// become ERROR_DISK_FULL. SystemErrorText needs the kept errno to tell them apart.
DWORD LastErrorFromErrno(int error) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY: case ETXTBSY: case EWOULDBLOCK: return ERROR_SHARING_VIOLATION;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENOSPC: case EDQUOT: case EFBIG: return ERROR_DISK_FULL;
    case EIO: return ERROR_GEN_FAILURE;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENXIO: case ENODEV: return ERROR_NOT_READY;
    // An unlisted errno still gives a failure code, never the 0 that stands for success.
    default: return ERROR_GEN_FAILURE;
  }
}

// ENOENT alone does not say whether the file or its directory is missing, so a given path has its
// parent looked up. A null path skips the look and leaves ERROR_FILE_NOT_FOUND.
void SetLastErrorFromErrno(int error, const char* path) {
  DWORD code = LastErrorFromErrno(error);
  if (error == ENOENT && path != nullptr && !ParentDirectoryExists(path)) {
    code = ERROR_PATH_NOT_FOUND;
  }
  t_last_error = code;
  t_last_errno = error;
}

std::string BuildCommandLine(int argc, const char* const* argv) {
  std::string line;
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return line;
  const std::string name(argv[0]);
  bool needs_quotes = false;
  // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and force quotes; spaces
  // and control bytes do.
  for (const unsigned char byte : name) needs_quotes |= byte <= 0x20;
  line = needs_quotes ? "\"" + name + "\"" : name;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    line += ' ';
    line += argv[i];
  }
  return line;
}

PosixWinApi::PosixWinApi()
    : files_(MakeFileState()), console_(MakeConsoleState()) {}

PosixWinApi::~PosixWinApi() = default;

void PosixWinApi::SetArguments(int argc, const char* const* argv) {
  command_line_ = BuildCommandLine(argc, argv);
}

// The pointer is into command_line_, so a later SetArguments may leave it dangling.
const char* PosixWinApi::GetCommandLineA() { return command_line_.c_str(); }

HANDLE PosixWinApi::GetStdHandle(DWORD which) {
  int fd;
  if (which == STD_INPUT_HANDLE) {
    fd = 0;
  } else if (which == STD_OUTPUT_HANDLE) {
    fd = 1;
  } else if (which == STD_ERROR_HANDLE) {
    fd = 2;
  } else {
    t_last_error = ERROR_INVALID_HANDLE;
    return INVALID_HANDLE_VALUE;
  }
  // F_GETFD fails on a descriptor that is not open, so a stream closed before the start gives no
  // handle. Otherwise the handle is the descriptor number itself.
  if (::fcntl(fd, F_GETFD) == -1) return INVALID_HANDLE_VALUE;
  return fd;
}

void PosixWinApi::GetStartupInfoA(StartupInfo* info) {
  info->dwFlags = STARTF_USESTDHANDLES;
  info->hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  info->hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  info->hStdError = GetStdHandle(STD_ERROR_HANDLE);
}

LONG PosixWinApi::CoInitialize(void*) { return 0; }

void PosixWinApi::CoUninitialize() {}

// _exit runs no destructors and flushes no stdio buffers, so files_ has to be let go by hand
// first.
void PosixWinApi::ExitProcess(UINT exit_code) {
  files_.reset();  // an output made ready but never named leaves nothing behind
  ::_exit(static_cast<int>(exit_code));
}

void PosixWinApi::LoadFloatControlWord(WORD control_word) {
#if defined(__i386__) || defined(__x86_64__)
  // fldcw takes its 16-bit operand from memory only, hence the "m" constraint. It sets the x87
  // unit; SSE arithmetic has its own control register.
  __asm__ volatile("fldcw %0" : : "m"(control_word));
#else
  (void)control_word;
#endif
}

DWORD PosixWinApi::GetLastError() { return t_last_error; }

void PosixWinApi::SetLastError(DWORD code) {
  t_last_error = code;
  // Without this, a disk-full code set after an EDQUOT would still be worded as the quota error.
  t_last_errno = 0;
}

UINT PosixWinApi::SetErrorMode(UINT mode) {
  // There are no critical-error boxes here; the mode is only kept.
  const UINT previous = error_mode_;
  error_mode_ = mode;
  return previous;
}

PosixWinApi& ThePosixWinApi() {
  // Never deleted, so returning from main does not release files_; ExitProcess does.
  static PosixWinApi* api = new PosixWinApi();  // lives until the process ends
  return *api;
}

WinApi& SystemWinApi() { return ThePosixWinApi(); }

}  // namespace tidy::win

namespace tidy {

std::string SystemErrorText(win::DWORD code) {
  // The errno's own words when the code came from one, as cat says them.
  const int error = win::t_last_errno;
  // The kept errno counts only while it still maps to the code asked about. ENOENT with a missing
  // parent was stored as ERROR_PATH_NOT_FOUND but maps to ERROR_FILE_NOT_FOUND, so it falls
  // through to the table, which words both alike.
  if (error != 0 && win::LastErrorFromErrno(error) == code) {
    return std::strerror(error);
  }
  switch (code) {
    case win::ERROR_FILE_NOT_FOUND:
    case win::ERROR_PATH_NOT_FOUND: return std::strerror(ENOENT);
    case win::ERROR_ACCESS_DENIED: return std::strerror(EACCES);
    case win::ERROR_SHARING_VIOLATION: return "in use by another run";
    case win::ERROR_INVALID_HANDLE: return std::strerror(EBADF);
    case win::ERROR_DISK_FULL: return std::strerror(ENOSPC);
    case win::ERROR_NOT_ENOUGH_MEMORY: return std::strerror(ENOMEM);
    case win::ERROR_FILE_EXISTS: return std::strerror(EEXIST);
    // Any other code, 0 included, reads as an I/O error, so the text only makes sense after a
    // failure.
    default: return std::strerror(EIO);
  }
}

}  // namespace tidy
