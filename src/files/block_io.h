// Block read, block write and size of files opened in block mode: one system
// call each, no buffering and no retry, except that a block write continues
// until all of its bytes are written.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error_number.h"
#include "files/file_table.h"

namespace tidy {

// The file's length; 0 for a device that is not a disk file, and on failure
// (52 or the system's number).
std::int64_t FileSize(ErrorNumber& error, FileNumber number);

// At most `count` bytes from the file's position into `buffer`, which holds
// at least `count` bytes: returns the number read, fewer at the end of the
// file and 0 there; 0 on failure (52, 54, 7 or the system's number).
std::int32_t ReadBlockInto(ErrorNumber& error, FileNumber number,
                           unsigned char* buffer, std::int32_t count);

// Writes all of `bytes` at the file's position, continuing after a write
// that took only part of them (52, 54, 61 for a write that took nothing, or
// the system's number).
void WriteBlock(ErrorNumber& error, FileNumber number, std::string_view bytes);

}  // namespace tidy
