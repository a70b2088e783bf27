// Existence test and deletion by path, without opening anything.
#pragma once

#include <string_view>

#include "platform/error_number.h"
#include "platform/win_api.h"

namespace tidy {

// The attribute bits of what `path` names; 0 on failure (64 for a path with
// "*" or "?", or the system's number: 53 missing file, 76 missing directory).
win::DWORD GetAttributes(ErrorNumber& error, std::string_view path);

// What GetFileType says of what `path` opens (neither read nor written):
// FILE_TYPE_CHAR for a device such as NUL or a serial port, FILE_TYPE_UNKNOWN
// when it cannot be opened or holds "*" or "?". Records nothing.
win::DWORD FileTypeAt(std::string_view path);

// Deletes every plain file (not hidden, system or directory) that `pattern`
// matches in one directory; stops at the first that cannot be deleted.
void DeleteMatching(ErrorNumber& error, std::string_view pattern);

}  // namespace tidy
