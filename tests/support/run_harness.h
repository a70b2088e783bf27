// Runs the whole program inside the test: a command line in, the exit code
// and the exact bytes of standard output out.
#pragma once

#include <string>

#include "app/process.h"
#include "support/native_win_api.h"
#include "support/test_process.h"

namespace tidy::testing {

struct RunOutcome {
  std::uint32_t exit_code;
  std::string out;
  std::string err;
};

// `below` is the layer under the test process (a fault double, say); by
// default the system's own layer.
inline RunOutcome RunProgram(const std::string& command_line, WinApi* below = nullptr) {
  TestProcess process(below != nullptr ? below : &NativeWinApi());
  process.command_line = command_line;
  const std::uint32_t code = RunToExit([] { StartProcess(); });
  return {code, process.stdout_bytes, process.stderr_bytes};
}

// The lines a failing run writes: each given line, then "ErrorLevel: n".
inline std::string FailureLines(std::initializer_list<std::string> lines, int level) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out + "ErrorLevel: " + std::to_string(level) + "\r\n";
}

// The same lines as a run started from a shell writes them on standard
// error: each ended by LF; after 5 and 6 the pointer to the help comes last.
inline std::string ShellFailureLines(std::initializer_list<std::string> lines, int level) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  out += "ErrorLevel: " + std::to_string(level) + "\n";
  if (level == 5 || level == 6) out += "Try 'tidybytes --help' for more information.\n";
  return out;
}

// The usage lines a shell user sees after a malformed command line.
inline const std::string kShellUsage =
    "   Tidybytes [options] [infile|-] [outfile|-]\n   Tidybytes -i [options] file...\n"
    "   Tidybytes -check [options] [file...]";

}  // namespace tidy::testing
