// Where the command tail begins in the process command line.
#pragma once

#include "text/byte_string.h"

namespace tidy {

// The position in `command_line` (NUL-terminated) where the tail begins: after
// the program name and the spaces that follow it. Never passes the NUL.
const char* SkipProgramName(const char* command_line);

// Fixes the tail start for the rest of the run (once, at start-up).
void SetTailStart(const char* tail_start);

// A copy of the tail, from its start to the terminating NUL; empty when no
// tail start was set or no memory could be had.
ByteString CommandTail();

}  // namespace tidy
