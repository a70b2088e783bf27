// Replacing an output on Windows: the copy goes into a fresh file of its own
// in the output's folder ("~tidybytes-XXXXXXXX.tmp", created so that it never
// opens what is already there) and takes the output's name only when it is
// whole and closed without error: ReplaceFileW for an existing output, which
// keeps the replaced file's attributes and security, or MoveFileExW for a new
// one, which never replaces what appeared at the name meanwhile. An existing
// output is replaced only while the name still holds the file examined.
//
// The system calls it makes go through a table that tests can change, one
// entry at a time; a debug build also checks that the steps come in order.
#pragma once

#include "platform/windows/system_headers.h"

namespace tidy::win {

struct ReplacementCalls {
  ::HANDLE(WINAPI* CreateFileW)(::LPCWSTR, ::DWORD, ::DWORD, ::LPSECURITY_ATTRIBUTES, ::DWORD,
                                ::DWORD, ::HANDLE);
  ::BOOL(WINAPI* GetFileInformationByHandle)(::HANDLE, ::LPBY_HANDLE_FILE_INFORMATION);
  ::DWORD(WINAPI* GetFileAttributesW)(::LPCWSTR);
  ::BOOL(WINAPI* FlushFileBuffers)(::HANDLE);
  ::BOOL(WINAPI* CloseHandle)(::HANDLE);
  ::BOOL(WINAPI* ReplaceFileW)(::LPCWSTR, ::LPCWSTR, ::LPCWSTR, ::DWORD, ::LPVOID, ::LPVOID);
  ::BOOL(WINAPI* MoveFileExW)(::LPCWSTR, ::LPCWSTR, ::DWORD);
  ::BOOL(WINAPI* DeleteFileW)(::LPCWSTR);
};

// The table in force; changed entries stay until set back (SystemReplacementCalls).
ReplacementCalls& TheReplacementCalls();
// The system's own functions.
const ReplacementCalls& SystemReplacementCalls();

// The prefix and suffix of the temporary names, so that a user who finds one
// (after a crash or a kill) knows what it is.
inline constexpr wchar_t kReplacementPrefix[] = L"~tidybytes-";
inline constexpr wchar_t kReplacementSuffix[] = L".tmp";

}  // namespace tidy::win
