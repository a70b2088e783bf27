// The process entry and its end.
#pragma once

#include <cstdint>

namespace tidy {

// Prepares the process in a fixed order, hands the driver EndProcess as the
// end of the run, and runs the filter; never returns.
[[noreturn]] void StartProcess();
// Releases what start-up took and ends the process with `exit_code`.
[[noreturn]] void EndProcess(std::uint32_t exit_code);

}  // namespace tidy
