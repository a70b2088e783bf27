// The process entry and its end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "text/byte_string.h"

namespace tidy {

// The arguments one by one, as a Unix shell hands them over (argv after the
// program name): main() sets them before StartProcess() where the system
// passes them so. While they are unset (nullopt), the driver reads the command
// tail instead, as on Windows, where the program gets one line nobody split.
void SetArgumentFields(std::optional<std::vector<ByteString>> fields);
const std::optional<std::vector<ByteString>>& ArgumentFields();

// Prepares the process in a fixed order and runs the filter; never returns.
[[noreturn]] void StartProcess();
// Releases what start-up took and ends the process with `exit_code`.
[[noreturn]] void EndProcess(std::uint32_t exit_code);

}  // namespace tidy
