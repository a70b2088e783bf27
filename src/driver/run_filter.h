// The run from command line to exit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/driver_state.h"

namespace tidy {

// How the run ends the process with its exit code: the app hands down its
// EndProcess (which releases what start-up took); until then the platform's
// ExitProcess.
using ProcessEnd = void (*)(std::uint32_t exit_code);
void SetProcessEnd(ProcessEnd end);

// Reads the command line, builds the translation and copies the input to the
// output; every way out, success included, goes through ExitWithLevel.
[[noreturn]] void RunFilter();
// Closes both files of `run`, writes "ErrorLevel: n" unless n is 0, and ends
// the process with n as its exit code.
[[noreturn]] void ExitWithLevel(DriverState& run);
// Writes the usage line.
void ShowUsage(DriverState& run);
// Write the help (usage, options, exit codes) or "tidybytes <version>" on
// standard output and end the run with 0.
[[noreturn]] void ShowHelp(DriverState& run);
[[noreturn]] void ShowVersion(DriverState& run);
// Sets the exit code, writes `line` (if any) and exits.
[[noreturn]] void FailWith(DriverState& run, std::int32_t error_level, std::string_view line);

// `name` as a message shows it: each control byte (below 32, and 127) as
// "?", so that a name cannot move the cursor, retitle the window or forge a
// line on the terminal that shows the message.
std::string ShownName(std::string_view name);
// Whether the output `name` is standard output (where a shell passed the
// arguments: "-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1").
bool NamesStandardOutput(std::string_view name);

// The steps of a run, in their order (each may end the run).
FilterSettings ReadArguments(DriverState& run);
void ApplyOption(DriverState& run, FilterSettings& settings, const ByteString& field);
void OpenInput(DriverState& run);
void ApplyOutputPolicy(DriverState& run);
void OpenOutput(DriverState& run);
void CopyChunks(DriverState& run);
// Puts a replacement output, now whole, at its name (nothing for a stream).
void CommitOutput(DriverState& run);

}  // namespace tidy
