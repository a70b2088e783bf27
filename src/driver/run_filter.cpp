#include "driver/run_filter.h"

#include <iterator>
#include <vector>

#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/translation.h"
#include "files/file_table.h"
#include "platform/win_api.h"
#include "text/command_tail.h"
#include "text/numbers.h"

namespace tidy {

namespace {
[[noreturn]] void ExitThroughPlatform(std::uint32_t exit_code) {
  win::Sys().ExitProcess(exit_code);
  __builtin_unreachable();  // ExitProcess does not return
}

// How the process ends: one end per process, handed down by the app at start.
ProcessEnd g_process_end = &ExitThroughPlatform;

// The usage line after a malformed command line.
constexpr std::string_view kUsageLine = "   Tidybytes [infile] [outfile]";
// The exit code when the help or the version could not be written.
constexpr std::int32_t kUnwritten = 1;

#ifndef TIDY_VERSION
#define TIDY_VERSION "unknown"
#endif

// The help's own usage line and where its options may stand, as GNU tools
// take them; the Unix build names its standard streams, the Windows build
// says how a name keeps its blanks.
constexpr std::string_view kShellHelpHead[] = {
    "   Tidybytes [options] infile outfile [options]",
    "",
    "Copies infile to outfile, replacing every byte below 32 or above 126",
    "by a space or by the replacement that an option chooses.",
    "\"-\" as infile reads standard input, as outfile writes standard output.",
    "",
    "Options begin with \"-\" or \"--\" anywhere, or with \"/\" after the two",
    "names; \"--\" ends the options (a name after it may begin with \"-\"):",
};
constexpr std::string_view kLineHelpHead[] = {
    "   Tidybytes [options] infile outfile [options]",
    "",
    "Copies infile to outfile, replacing every byte below 32 or above 126",
    "by a space or by the replacement that an option chooses.",
    "A name with blanks goes in double quotes: \"My Files\\in.txt\".",
    "",
    "Options begin with \"-\" or \"--\" anywhere, or with \"/\" after the two",
    "names; \"--\" ends the options (a name after it may begin with \"-\"):",
};

// The lines of the help after its head; "" is an empty line.
constexpr std::string_view kHelpLines[] = {
    "  -oprompt         ask before an existing outfile is replaced",
    "  -crlf            replace only NUL; every other byte passes unchanged",
    "  -lines           let TAB, LF and CR pass; replace the other bytes",
    "  -utf8            keep well-formed UTF-8 characters, except C1 and bidi",
    "                   controls; a replacement above 126 can make it invalid",
    "  -esc             replace escape sequences (colours, titles) as a whole",
    "  -char=TEXT       replace by the bytes of TEXT in turn (default: a space)",
    "  -ichar=N         replace by the byte numbered N, 0 to 255 (65, &H41, &O101)",
    "  --help, -h, /?   show this help; --version shows the version",
    "",
    "Exit codes:",
    "  0  copied                      6  wrong number of arguments",
    "  1  no input file               7  invalid option",
    "  2  cannot overwrite outfile    8  invalid ichar value",
    "  3  cannot create outfile       9  overwrite declined",
    "  4  read failed                15  write failed",
    "  5  no arguments              255  no memory",
};


void WriteLine(DriverState& run, std::string_view text) {
  WriteStdoutText(run.Error, ByteString(text));
  WriteStdoutLine(run.Error);
}

// Writes `lines` in one write and ends the run with 0. Where a shell passed
// the arguments (Unix), scripts read these lines, so they end with LF there;
// CR LF elsewhere, like every other line of the program.
[[noreturn]] void ShowAndExit(DriverState& run, const std::vector<std::string_view>& lines) {
  const std::string_view end = ArgumentFields() ? "\n" : "\r\n";
  ByteString text;
  for (const std::string_view line : lines) text.append(line).append(end);
  ClearErrorNumber(run.Error);
  WriteStdoutText(run.Error, text);
  // From a shell, as GNU tools do: a help that could not be written (a full
  // disk, a closed pipe) is a failure the script should see.
  const bool written = TakeErrorNumber(run.Error) == 0 || !ArgumentFields();
  run.ErrorLevel = written ? level::kSuccess : kUnwritten;
  ExitWithLevel(run);
}
}  // namespace

std::string ShownName(std::string_view name) {
  std::string shown = win::Sys().ShownText(name);
  for (char& byte : shown) {
    const auto value = static_cast<unsigned char>(byte);
    if (value < 32 || value == 127) byte = '?';
  }
  return shown;
}

bool NamesStandardOutput(std::string_view name) {
  if (!ArgumentFields()) return false;  // no standard streams by name
  for (const std::string_view form :
       {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "/proc/thread-self/fd/1"}) {
    if (name == form) return true;
  }
  return false;
}

void SetProcessEnd(ProcessEnd end) {
  g_process_end = end != nullptr ? end : &ExitThroughPlatform;
}

void RunFilter() {
  // The whole state of the run. It never goes out of scope: every way out
  // ends the process from inside the steps.
  DriverState run;
  run.settings = ReadArguments(run);
  const ReplaceSets sets = BuildReplaceSets(run.Error, run.settings);
  run.Table = PlanTranslation(sets);
  run.EscapeByte = EscapeReplacement(sets);
  OpenInput(run);
  ApplyOutputPolicy(run);
  OpenOutput(run);
  CopyChunks(run);
  CommitOutput(run);
  ExitWithLevel(run);
}

void ExitWithLevel(DriverState& run) {
  CloseFile(run.Error, static_cast<FileNumber>(run.InputFile));
  CloseFile(run.Error, static_cast<FileNumber>(run.OutputFile));
  if (run.ErrorLevel != 0) WriteLine(run, "ErrorLevel:" + NumberToText(run.ErrorLevel));
  g_process_end(static_cast<std::uint32_t>(run.ErrorLevel));
  __builtin_unreachable();  // the end of the process does not return
}

void ShowUsage(DriverState& run) { WriteLine(run, kUsageLine); }

void ShowHelp(DriverState& run) {
  std::vector<std::string_view> lines;
  if (ArgumentFields()) {
    lines.assign(std::begin(kShellHelpHead), std::end(kShellHelpHead));
  } else {
    lines.assign(std::begin(kLineHelpHead), std::end(kLineHelpHead));
  }
  lines.insert(lines.end(), std::begin(kHelpLines), std::end(kHelpLines));
  ShowAndExit(run, lines);
}

void ShowVersion(DriverState& run) { ShowAndExit(run, {"tidybytes " TIDY_VERSION}); }

void FailWith(DriverState& run, std::int32_t error_level, std::string_view line) {
  run.ErrorLevel = error_level;
  if (!line.empty()) WriteLine(run, line);
  if (error_level == level::kNoArguments || error_level == level::kTooFewArguments) {
    ShowUsage(run);
  }
  ExitWithLevel(run);
}

}  // namespace tidy
