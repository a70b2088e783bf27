// The system's own headers for the Windows side, with our interface seen
// first: <windows.h> defines many of its names (MAX_PATH, GENERIC_READ, ...)
// as macros, so after this header only the system's spelling is used.
#pragma once

#include "platform/windows/windows_win_api.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// Spelled out here, at global scope: inside our namespace the macro's HANDLE
// would name our own type.
inline const ::HANDLE kSystemInvalidHandle = INVALID_HANDLE_VALUE;

namespace tidy::win {

// Our handles are the system's pointer-sized values, held as integers.
inline ::HANDLE ToSystem(HANDLE handle) { return reinterpret_cast<::HANDLE>(handle); }
inline HANDLE FromSystem(::HANDLE handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace tidy::win
