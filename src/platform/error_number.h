// The error word that every service fills when it fails, and the gateway
// through which the services call the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/win_api.h"

namespace tidy {

// The error numbers this program records itself (others come from
// MapLastError).
namespace errnum {
inline constexpr std::uint8_t kBadParameter = 5;
inline constexpr std::uint8_t kOutOfMemory = 7;
inline constexpr std::uint8_t kBadHandle = 51;
inline constexpr std::uint8_t kNotOpen = 52;
inline constexpr std::uint8_t kNotFound = 53;
inline constexpr std::uint8_t kWrongMode = 54;
inline constexpr std::uint8_t kAlreadyOpen = 55;
inline constexpr std::uint8_t kDiskFull = 61;
inline constexpr std::uint8_t kBadName = 64;
// Something other than the file examined (or than nothing) stands at a name.
inline constexpr std::uint8_t kFileExists = 80;
inline constexpr std::uint8_t kAccessDenied = 70;
inline constexpr std::uint8_t kPathNotFound = 76;
inline constexpr std::uint8_t kTableBroken = 242;
}  // namespace errnum

// A 16-bit word: the error number in the low byte (0: nothing has failed
// since the last clearing), flags in the high byte. A service that succeeds
// never touches it; the last failure wins.
class ErrorNumber {
 public:
  std::uint16_t Word() const { return word_; }

 private:
  friend std::uint8_t PeekErrorNumber(const ErrorNumber& error);
  friend std::uint8_t TakeErrorNumber(ErrorNumber& error);
  friend void ClearErrorNumber(ErrorNumber& error);
  friend void RecordError(ErrorNumber& error, std::uint8_t number);
  std::uint16_t word_ = 0;
};

inline std::uint8_t PeekErrorNumber(const ErrorNumber& error) {
  return static_cast<std::uint8_t>(error.word_ & 0xFF);
}

inline std::uint8_t TakeErrorNumber(ErrorNumber& error) {
  return static_cast<std::uint8_t>(std::exchange(error.word_, 0) & 0xFF);
}

inline void ClearErrorNumber(ErrorNumber& error) { error.word_ = 0; }

// Records `number`; 0 is not a failure number and is stored as 51.
inline void RecordError(ErrorNumber& error, std::uint8_t number) {
  error.word_ = static_cast<std::uint16_t>(0xB000u | (number == 0 ? 51u : number));
}

// The error number of a Windows last-error code.
std::uint8_t MapLastError(win::DWORD code);

// What one call through CallSystem gave: the function's own value, and
// whether the last-error code said it failed, with the mapped number and the
// code itself.
template <typename T>
struct SystemResult {
  T value;
  bool failed;
  std::uint8_t number;
  win::DWORD code;
};

// A busy-wait lock on an atomic exchange: it neither sleeps nor yields. The
// program runs one thread, so it is never contended.
class SpinLock {
 public:
  void Acquire() {
    while (word_.exchange(~0u, std::memory_order_acquire) != 0) {
    }
  }
  void Release() { word_.store(0, std::memory_order_release); }

 private:
  std::atomic<std::uint32_t> word_{0};
};

namespace detail {
// The process-wide lock around every system call; it also guards the saved
// error mode.
using SystemCallLock = SpinLock;
SystemCallLock& TheSystemCallLock();
win::UINT& SavedErrorMode();
}  // namespace detail

// Runs one system call: one call at a time, no critical-error boxes during
// it, and failure decided by the thread's last-error code alone (set to 0
// before the call), never by what the function returned.
template <typename Call>
auto CallSystem(Call&& call) -> SystemResult<decltype(call())> {
  win::WinApi& sys = win::Sys();
  auto& lock = detail::TheSystemCallLock();
  lock.Acquire();
  detail::SavedErrorMode() =
      sys.SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOOPENFILEERRORBOX);
  sys.SetLastError(0);
  auto value = call();
  const win::DWORD code = sys.GetLastError();
  sys.SetErrorMode(detail::SavedErrorMode());
  lock.Release();
  if (code == 0) return {std::move(value), false, 0, 0};
  return {std::move(value), true, MapLastError(code), code};
}

}  // namespace tidy
