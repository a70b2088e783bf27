// One line typed at the console keyboard, with its own echo and Backspace.
#pragma once

#include <cstdint>

#include "text/byte_string.h"

namespace tidy {

inline constexpr std::int32_t kMaxLineBytes = 10000;

// The line typed up to Enter, without it (0 to 10000 bytes).
ByteString ConsoleReadLine();

enum class PeekOutcome { kEmpty, kSkip, kByte };
struct PeekedKey {
  PeekOutcome outcome;
  unsigned char byte;
};
// Looks at the first pending event without taking a key event off.
PeekedKey PeekKey();
// Waits for a key-down event with a byte, takes it and returns the byte; 0
// when the console input cannot be read any more.
unsigned char WaitKeyByte();
// Takes the first pending event off the queue.
void ConsumeEvent();
bool& CursorShownForInput();

}  // namespace tidy
