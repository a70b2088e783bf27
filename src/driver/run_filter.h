// The run from command line to exit code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
// Cleans each of `run.settings.files` into itself, then ends the process with
// the first failure's code (0 when every file was cleaned).
[[noreturn]] void CleanInPlace(DriverState& run);
// Checks each of `run.settings.files` ("-check"): its findings on standard
// output, its summary on standard error; then ends the process with the
// first failure's code, else 10 when a file had a finding, else 0.
[[noreturn]] void CheckFiles(DriverState& run);
// The files "-i" cleans or "-check" checks: as given, except that where the program reads one
// command line (Windows, whose cmd expands no wildcard) a name with "*" or
// "?" stands for the files it matches in its folder, in the order of their
// names, leaving out names that begin with "." and hidden or system files.
std::vector<ByteString> InPlaceFiles(DriverState& run, const std::vector<ByteString>& names);
// Closes both files of `run`, writes "ErrorLevel: n" unless n is 0, and ends
// the process with n as its exit code. For one file of "-i" it only closes
// them, and the next file is cleaned.
[[noreturn]] void ExitWithLevel(DriverState& run);
// Writes the usage line.
void ShowUsage(DriverState& run);
// Write the help (usage, options, exit codes) or "tidybytes <version>" on
// standard output and end the run with 0.
[[noreturn]] void ShowHelp(DriverState& run);
[[noreturn]] void ShowVersion(DriverState& run);
// Sets the exit code, writes `line` (if any) and exits.
[[noreturn]] void FailWith(DriverState& run, std::int32_t error_level, std::string_view line);

// Ends the run with `error_level` and its complaint about `name`. Where a
// shell started the program the line says what and why: its usual words,
// then ": " and the name, then ": " and `reason` (by default what the system
// said of the last failing call); elsewhere the usual line alone.
[[noreturn]] void FailOn(DriverState& run, std::int32_t error_level, std::string_view name,
                         std::string_view reason = {});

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
// Reads into the chunk buffer after its first `filled` bytes, counted in
// `filled`, up to the chunk's size (with `one_read`, one read: a stream's
// data goes on as it comes); whether the input has ended. A read failure
// ends the run with 4.
bool FillChunk(DriverState& run, std::int32_t& filled, bool one_read);
// Puts a replacement output, now whole, at its name (nothing for a stream).
void CommitOutput(DriverState& run);
// With "-i", for the one file `run.settings.infile`: the checks, the copy's
// preparation and the input, then (after CopyChunks) the copy put at its name.
void OpenInPlace(DriverState& run);
void CommitInPlace(DriverState& run);

}  // namespace tidy
