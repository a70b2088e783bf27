// Replacing an output on Linux (being written).
#include "platform/posix/posix_win_api.h"

namespace tidy::win {

BOOL PosixWinApi::ExamineOutput(const char*, ExaminedOutput*) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return kFalse;
}
HANDLE PosixWinApi::PrepareReplacement(const char*, const ExaminedOutput*, HANDLE) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return INVALID_HANDLE_VALUE;
}
BOOL PosixWinApi::CommitReplacement(HANDLE, ReplacementStep* failed) {
  *failed = ReplacementStep::kName;
  SetLastError(ERROR_INVALID_FUNCTION);
  return kFalse;
}
BOOL PosixWinApi::AbandonReplacement(HANDLE) {
  SetLastError(ERROR_INVALID_HANDLE);
  return kFalse;
}

}  // namespace tidy::win
