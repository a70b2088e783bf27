// Where the command tail begins in the process command line.
#pragma once

#include <optional>
#include <vector>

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

// The arguments one by one, as a Unix shell hands them over (argv after the
// program name): main() sets them before the run where the system passes them
// so. While they are unset (nullopt), the driver reads the command tail
// instead, as on Windows, where the program gets one line nobody split.
void SetArgumentFields(std::optional<std::vector<ByteString>> fields);
const std::optional<std::vector<ByteString>>& ArgumentFields();

}  // namespace tidy
