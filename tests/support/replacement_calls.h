// The system calls of the replacement of an output, seen and changed by a
// test: every call of the table passes `act` its name first; a non-zero
// errno returned fails the call with it, without making it. With
// `unnamed_files` false the file system is taken to have no unnamed files
// (O_TMPFILE fails with EOPNOTSUPP). The table goes back to the system's
// calls when the object goes.
//
//   ReplacementCallHook hook([](std::string_view call) { return call == "Rename" ? EIO : 0; });
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <utility>

#include "platform/posix/posix_replacement.h"

namespace tidy::testing {

class ReplacementCallHook {
 public:
  using Act = std::function<int(std::string_view call)>;
  explicit ReplacementCallHook(Act act, bool unnamed_files = true) {
    Current() = std::move(act);
    Unnamed() = unnamed_files;
    auto& calls = win::posix::Calls();
#define TIDY_HOOK(member, result, parameters, arguments) calls.member = &Hooked##member;
    TIDY_REPLACEMENT_CALLS(TIDY_HOOK)
#undef TIDY_HOOK
    calls.Open = &OpenHere;
  }
  ~ReplacementCallHook() {
    win::posix::Calls() = win::posix::SystemCalls();
    Current() = nullptr;
  }
  ReplacementCallHook(const ReplacementCallHook&) = delete;
  ReplacementCallHook& operator=(const ReplacementCallHook&) = delete;

 private:
  static Act& Current() {
    static Act act;
    return act;
  }
  static bool& Unnamed() {
    static bool unnamed = true;
    return unnamed;
  }
  static int OpenHere(int directory, const char* path, int flags, mode_t mode) {
    if (!Unnamed() && (flags & O_TMPFILE) == O_TMPFILE) {
      if (Current()) {
        if (const int error = Current()("Open"); error != 0) {
          errno = error;
          return -1;
        }
      }
      errno = EOPNOTSUPP;
      return -1;
    }
    return HookedOpen(directory, path, flags, mode);
  }
#define TIDY_HOOKED(member, result, parameters, arguments)               \
  static result Hooked##member parameters {                             \
    if (Current()) {                                                    \
      if (const int error = Current()(#member); error != 0) {           \
        errno = error;                                                  \
        return -1;                                                      \
      }                                                                 \
    }                                                                   \
    return win::posix::SystemCalls().member arguments;                  \
  }
  TIDY_REPLACEMENT_CALLS(TIDY_HOOKED)
#undef TIDY_HOOKED
};

}  // namespace tidy::testing
