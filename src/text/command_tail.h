// Where the command tail begins in the process command line.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "text/byte_string.h"

namespace tidy {

// The position in `command_line` (NUL-terminated) where the tail begins: after
// the program name and the spaces that follow it. Never passes the NUL.
const char* SkipProgramName(const char* command_line);

// The arguments of a command tail as the C runtime of Windows (and
// CommandLineToArgvW) splits them: spaces and tabs separate, any run of them
// once; a quoted part keeps its blanks; 2n backslashes before a quote give n
// and the quote opens or closes a quoted part, 2n+1 give n and a quote; other
// backslashes are themselves; "" inside a quoted part is a quote; a quote
// left open runs to the end. Blanks at either end give no argument. Empty
// (and records 7 in `error`) when no memory could be had.
std::vector<ByteString> SplitArguments(ErrorNumber& error, std::string_view tail);

// Fixes the tail start for the rest of the run (once, at start-up).
void SetTailStart(const char* tail_start);

// A copy of the tail, from its start to the terminating NUL; empty when no
// tail start was set or no memory could be had.
ByteString CommandTail();

// The arguments one by one, as a Unix shell hands them over (argv after the
// program name): main() sets them before the run where the system passes them
// so. While they are unset (nullopt), the driver splits the command tail
// itself (SplitArguments), as on Windows, where the program gets one line.
void SetArgumentFields(std::optional<std::vector<ByteString>> fields);
const std::optional<std::vector<ByteString>>& ArgumentFields();

}  // namespace tidy
