#include "driver/run_filter.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "console/console_handles.h"
#include "console/stdout_lines.h"
#include "driver/check_run.h"
#include "driver/command_line.h"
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

// The usage line after a malformed command line, on the one command line of
// Windows; from a shell it shows the options and the standard streams.
constexpr std::string_view kUsageLine = "   Tidybytes [infile] [outfile]";
constexpr std::string_view kInPlaceUsage = "   Tidybytes -i [options] file...";
constexpr std::string_view kCheckUsage = "   Tidybytes -check [options] [file...]";
// What a shell user is pointed to after a malformed command line, as the
// last line, the way GNU tools end.
constexpr std::string_view kTryHelp = "Try 'tidybytes --help' for more information.";
bool g_try_help = false;

// Thrown by ExitWithLevel when one file of "-i" or "-check" has ended, so
// that the next one is still done; set while such a file is under way.
struct OneFileEnded {};
bool g_one_file = false;
// The exit code when the help or the version could not be written.
constexpr std::int32_t kUnwritten = 1;

#ifndef TIDY_VERSION
#define TIDY_VERSION "unknown"
#endif

std::string ShellUsageLine() {
  std::string line = "   Tidybytes [options] [infile|-] [outfile|-]";
  return line;
}

// The help's own usage lines and where its options may stand, as GNU tools
// take them; the Unix build names its standard streams, the Windows build
// says how a name keeps its blanks.
constexpr std::string_view kShellHelpText[] = {
    "",
    "Copies infile to outfile, replacing every byte below 32 or above 126",
    "by a space or by the replacement that an option chooses. Without",
    "outfile the copy goes to standard output, without infile too it is",
    "made of standard input; \"-\" names standard input or output.",
    "With -i each file is cleaned into itself: it is replaced only by a",
    "whole cleaned copy.",
    "",
    "Options begin with \"-\" or \"--\" anywhere, or with \"/\" after the two",
    "names; \"--\" ends the options (a name after it may begin with \"-\"):",
};
constexpr std::string_view kLineHelpText[] = {
    "",
    "Copies infile to outfile, replacing every byte below 32 or above 126",
    "by a space or by the replacement that an option chooses. With -i each",
    "file is cleaned into itself: it is replaced only by a whole cleaned copy.",
    "A name with blanks goes in double quotes: \"My Files\\in.txt\".",
    "",
    "Options begin with \"-\" or \"--\" anywhere, or with \"/\" after the two",
    "names; \"--\" ends the options (a name after it may begin with \"-\"):",
};

void WriteLine(DriverState& run, std::string_view text) { WriteMessageLine(run.Error, text); }

// Writes `lines` in one write and ends the run with 0. Where a shell passed
// the arguments (Unix), scripts read these lines, so they end with LF there;
// CR LF elsewhere, like every other line of the program.
[[noreturn]] void ShowAndExit(DriverState& run, const std::vector<std::string>& lines) {
  const std::string_view end = ArgumentFields() ? "\n" : "\r\n";
  ByteString text;
  for (const std::string& line : lines) text.append(line).append(end);
  // The help and the version are the data asked for: on standard output.
  Handles().MessagesToStdError = false;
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
  // -check reports what the options replace, whatever would replace it: by
  // the plan of a space, which no replaced byte can be mistaken for.
  if (run.settings.CheckFlag != 0) run.settings.ReplacementText = " ";
  const ReplaceSets sets = BuildReplaceSets(run.Error, run.settings);
  run.Table = PlanTranslation(sets);
  run.EscapeByte = EscapeReplacement(sets);
  if (run.settings.CheckFlag != 0) CheckFiles(run);
  if (run.settings.InPlace != 0) CleanInPlace(run);
  OpenInput(run);
  ApplyOutputPolicy(run);
  OpenOutput(run);
  CopyChunks(run);
  CommitOutput(run);
  ExitWithLevel(run);
}

std::vector<ByteString> InPlaceFiles(DriverState& run, const std::vector<ByteString>& names) {
  if (ArgumentFields()) return names;  // a Unix shell has expanded them
  std::vector<ByteString> files;
  for (const ByteString& name : names) {
    if (name.find_first_of("*?") == ByteString::npos || name.starts_with("\\\\?\\")) {
      files.push_back(name);
      continue;
    }
    // The folder part stays as typed: up to the last separator, or a drive.
    const std::size_t cut = name.find_last_of("\\/:");
    const ByteString folder = cut == ByteString::npos ? ByteString() : name.substr(0, cut + 1);
    std::vector<ByteString> found;
    win::FindData data;
    const auto first = CallSystem([&] { return win::Sys().FindFirstFileA(name.c_str(), &data); });
    if (!first.failed && first.value != win::INVALID_HANDLE_VALUE) {
      for (bool more = true; more;) {
        const ByteString leaf(data.cFileName);
        const win::DWORD hidden = win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM |
                                  win::FILE_ATTRIBUTE_DIRECTORY;
        if (!leaf.empty() && leaf.front() != '.' && (data.dwFileAttributes & hidden) == 0) {
          found.push_back(folder + leaf);
        }
        const auto next =
            CallSystem([&] { return win::Sys().FindNextFileA(first.value, &data); });
        more = !next.failed && next.value != win::kFalse;
      }
      CallSystem([&] { return win::Sys().FindClose(first.value); });
    }
    ClearErrorNumber(run.Error);
    std::sort(found.begin(), found.end());
    // No match: the name as typed, which then names no file.
    if (found.empty()) found.push_back(name);
    files.insert(files.end(), found.begin(), found.end());
  }
  return files;
}

void CleanInPlace(DriverState& run) {
  // As sed -i: each file on its own, a failure on its own line and the
  // others still done; the run ends with the first failure's code.
  std::int32_t first_failure = level::kSuccess;
  for (const ByteString& file : InPlaceFiles(run, run.settings.files)) {
    run.ErrorLevel = level::kSuccess;
    run.InputFile = 0;
    run.OutputFile = 0;
    run.OutputReplaced = false;
    run.OutputExamined = {};
    run.settings.infile = file;
    run.settings.outfile = file;
    g_one_file = true;
    try {
      OpenInPlace(run);
      CopyChunks(run);
      CommitInPlace(run);
      ExitWithLevel(run);
    } catch (const OneFileEnded&) {
    }
    g_one_file = false;
    if (first_failure == level::kSuccess) first_failure = run.ErrorLevel;
  }
  run.ErrorLevel = first_failure;
  ExitWithLevel(run);
}

void CheckFiles(DriverState& run) {
  // As grep does for a gate: every file is read, a failure is reported on
  // its own line and the others are still checked. A file that could not
  // be read was not checked, so its failure's code wins over 10: a gate
  // must not read "found something" as "looked at everything".
  CheckOutput output(run);
  CheckReport report(CheckSettingsOf(run.settings), output);
  std::int32_t first_failure = level::kSuccess;
  bool found = false;
  for (const ByteString& file : InPlaceFiles(run, run.settings.files)) {
    run.ErrorLevel = level::kSuccess;
    run.InputFile = 0;
    run.settings.infile = file;
    g_one_file = true;
    try {
      OpenInput(run);
      report.StartFile(CheckedName(file));
      CheckChunks(run, report);
      found |= report.EndFile().total() > 0;
      ExitWithLevel(run);
    } catch (const OneFileEnded&) {
    }
    g_one_file = false;
    if (first_failure == level::kSuccess) first_failure = run.ErrorLevel;
    // Standard output that takes no more: the rest would be lost too.
    if (run.ErrorLevel == level::kWriteFailed) break;
  }
  output.Flush();
  run.ErrorLevel = first_failure != level::kSuccess ? first_failure
                   : found                          ? level::kFindings
                                                    : level::kSuccess;
  ExitWithLevel(run);
}

void ExitWithLevel(DriverState& run) {
  CloseFile(run.Error, static_cast<FileNumber>(run.InputFile));
  CloseFile(run.Error, static_cast<FileNumber>(run.OutputFile));
  run.InputFile = 0;
  run.OutputFile = 0;
  if (g_one_file) throw OneFileEnded{};
  if (run.ErrorLevel != 0) WriteLine(run, "ErrorLevel:" + NumberToText(run.ErrorLevel));
  if (std::exchange(g_try_help, false)) WriteLine(run, kTryHelp);
  g_process_end(static_cast<std::uint32_t>(run.ErrorLevel));
  __builtin_unreachable();  // the end of the process does not return
}

void ShowUsage(DriverState& run) {
  if (!Handles().ShellLines) {
    WriteLine(run, kUsageLine);
    return;
  }
  WriteLine(run, ShellUsageLine());
  WriteLine(run, kInPlaceUsage);
  WriteLine(run, kCheckUsage);
}

void ShowHelp(DriverState& run) {
  const bool shell = ArgumentFields().has_value();
  std::vector<std::string> lines = {shell ? ShellUsageLine() : std::string(kUsageLine),
                                    std::string(kInPlaceUsage), std::string(kCheckUsage)};
  const std::span<const std::string_view> text = shell ? std::span<const std::string_view>(kShellHelpText)
                                                      : std::span<const std::string_view>(kLineHelpText);
  for (const std::string_view line : text) {
    lines.emplace_back(line);
  }
  for (std::string line : OptionHelpLines()) {
    // Quoted for the shell it is typed in: "&" starts a command in both.
    if (!shell) std::replace(line.begin(), line.end(), '\'', '"');
    lines.push_back(line);
  }
  lines.emplace_back("");
  lines.emplace_back("Exit codes:");
  for (const std::string& line : ExitCodeHelpLines()) lines.push_back(line);
  ShowAndExit(run, lines);
}

void ShowVersion(DriverState& run) { ShowAndExit(run, {"tidybytes " TIDY_VERSION}); }

void FailWith(DriverState& run, std::int32_t error_level, std::string_view line) {
  run.ErrorLevel = error_level;
  if (!line.empty()) WriteLine(run, line);
  if (error_level == level::kNoArguments || error_level == level::kTooFewArguments) {
    ShowUsage(run);
    g_try_help = Handles().ShellLines;
  }
  ExitWithLevel(run);
}

void FailOn(DriverState& run, std::int32_t error_level, std::string_view name,
            std::string_view reason) {
  const std::string_view usual = ExitLine(error_level);
  const bool named = usual.ends_with(": ");
  // A read or write failure has no line of its own on the one command line.
  const bool own_line = error_level != level::kReadFailed && error_level != level::kWriteFailed;
  if (!Handles().ShellLines) {
    FailWith(run, error_level,
             !own_line ? std::string() : std::string(usual) + (named ? ShownName(name) : ""));
  }
  std::string line(usual);
  if (!named) line += ": ";
  line += ShownName(name);
  std::string why(reason.empty() ? std::string_view(LastFailureText()) : reason);
  // A name refused before the system was asked (empty, or with a wildcard)
  // names no file.
  if (why.empty() && (error_level == level::kNoInput || error_level == level::kCannotCreate)) {
    why = SystemErrorText(win::ERROR_FILE_NOT_FOUND);
  }
  if (!why.empty()) line.append(": ").append(why);
  FailWith(run, error_level, line);
}

}  // namespace tidy
