// One line typed at the console keyboard, with its own echo and Backspace.
#pragma once

#include <cstdint>

#include "text/byte_string.h"

namespace tidy {

inline constexpr std::int32_t kMaxLineBytes = 10000;

// The line typed up to Enter, without it (0 to 10000 bytes).
ByteString ConsoleReadLine();

// Waits for a key-down event with a byte, takes it and returns the byte; 0
// when the console input cannot be read any more.
unsigned char WaitKeyByte();
bool& CursorShownForInput();

}  // namespace tidy
