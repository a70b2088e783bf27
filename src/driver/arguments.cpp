// The command line: the names and the options.
#include <limits>
#include <vector>

#include "console/console_handles.h"
#include "console/stdout_lines.h"
#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "platform/win_api.h"
#include "text/command_tail.h"
#include "text/numbers.h"

namespace tidy {

namespace {

// Whether standard input is a terminal: a filter with no name would then
// wait for typing that the user did not mean.
bool InputIsTerminal() {
  win::DWORD mode = 0;
  return win::Sys().GetConsoleMode(Handles().StdInput, &mode) != win::kFalse;
}

// The name of an option field, lower-cased: after "-", "--" or "/", up to
// the first "=" or ":".
ByteString OptionName(DriverState& run, const ByteString& field) {
  const bool gnu = field.starts_with("--");
  return LowerCase(run.Error, ExtractBeforeAny(run.Error, gnu ? 3 : 2, field, "=:"));
}

// "0x41" or "0X41": one to two hex digits' worth, as C writes a byte.
bool HexByte(std::string_view value, std::int32_t* byte) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return false;
  std::int32_t number = 0;
  for (const char c : value.substr(2)) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    number = number * 16 + digit;
    if (number > 255) number = 256;  // stays outside the range, whatever follows
  }
  *byte = number;
  return true;
}

[[noreturn]] void BadCommandFormat(DriverState& run, std::int32_t level) {
  FailWith(run, level, ExitLine(level));
}

[[noreturn]] void RefuseOption(DriverState& run, const ByteString& field, std::string_view why) {
  FailWith(run, level::kBadOption,
           std::string(ExitLine(level::kBadOption)) + ShownName(field) + ": " + std::string(why));
}

// Options that each mean something, but nothing together: the run ends
// with 7 and names the one that does not fit, whatever their order.
void RefuseCombinations(DriverState& run, const FilterSettings& settings,
                        const std::vector<ByteString>& options) {
  const auto field_of = [&](OptionId id) {
    for (const ByteString& field : options) {
      const OptionSpec* option = FindOption(OptionName(run, field));
      if (option != nullptr && option->id == id) return field;
    }
    return ByteString();
  };
  if (settings.DropFlag != 0 && !settings.ReplacementField.empty()) {
    RefuseOption(run, settings.ReplacementField, "-drop removes the bytes, nothing replaces them");
  }
  if (settings.SafeFlag != 0 && settings.CrlfFlag != 0) {
    RefuseOption(run, field_of(OptionId::kCrlf), "-safe replaces more than -crlf lets pass");
  }
  if (!settings.MaxField.empty() && settings.CheckFlag == 0) {
    RefuseOption(run, settings.MaxField, "only with -check");
  }
  if (settings.CheckFlag != 0 && settings.InPlace != 0) {
    RefuseOption(run, field_of(OptionId::kInPlace), "-check writes no file");
  }
  if (settings.CheckFlag != 0 && settings.PromptOverwrite != 0) {
    RefuseOption(run, field_of(OptionId::kPrompt), "-check writes no file");
  }
}

// The arguments read as GNU tools read theirs: an option that begins with
// "-" or "--" may stand before, between or after the names; one that begins
// with "/" only after two of them, since names begin with "/" on Unix; "--"
// ends the options, and "-" alone is a name (a standard stream on Unix, a
// file elsewhere). Two names copy the first to the second; from a shell one
// name is copied to standard output and none makes a filter of standard
// input. More than two, or the run ends with 6 before any option is looked
// at: a third name nearly always comes from a wildcard that matched more
// than two files, or from a name with blanks that was not quoted, and the
// second would be overwritten as the output. With "-i" every name is a file
// to clean into itself; with "-check" a file to check, none standard input.
FilterSettings ReadFields(DriverState& run, const std::vector<ByteString>& fields, bool shell) {
  std::vector<ByteString> names;
  std::vector<ByteString> options;
  // "-i" makes every name a file to clean, "-check" a file to check: from a
  // shell one that begins with "/" too, since a path does.
  bool in_place = false;
  bool check = false;
  for (const ByteString& field : fields) {
    if (field == "--") break;
    const OptionSpec* option =
        field.size() > 1 && field.front() == '-' ? FindOption(OptionName(run, field)) : nullptr;
    if (option != nullptr && option->id == OptionId::kInPlace) in_place = true;
    if (option != nullptr && option->id == OptionId::kCheck) check = true;
  }
  const bool slash_options = !((in_place || check) && shell);
  bool ended = false;
  for (const ByteString& field : fields) {
    if (!ended && field == "--") {
      ended = true;
    } else if (!ended && field.size() > 1 &&
               (field.front() == '-' ||
                (slash_options && field.front() == '/' && names.size() >= 2))) {
      options.push_back(field);
    } else if (!field.empty() || names.size() < 2) {
      names.push_back(field);  // an empty field after the two names is passed over
    }
  }
  FilterSettings settings;
  if (check && !in_place) {
    // As grep and wc: no name, or "-", is standard input; a terminal there
    // ends the run as for the filter. The findings are the data.
    if (names.empty() && shell && InputIsTerminal()) BadCommandFormat(run, level::kTooFewArguments);
    if (names.empty()) names.emplace_back("-");
    KeepMessagesOutOf(Handles().StdOutput);
    settings.files = names;
  } else if (in_place) {
    if (names.empty()) BadCommandFormat(run, level::kTooFewArguments);
    settings.files = names;
  } else {
    if (shell && names.size() < 2) {
      // A filter: standard input, unless a name was given, to standard output.
      if (names.empty() && InputIsTerminal()) BadCommandFormat(run, level::kTooFewArguments);
      if (names.empty()) names.emplace_back("-");
      names.emplace_back("-");
    }
    // The data goes to standard output: the complaints about the rest of the
    // command line go elsewhere.
    if (names.size() >= 2 && NamesStandardOutput(names[1])) {
      KeepMessagesOutOf(Handles().StdOutput);
    }
    if (names.size() != 2) BadCommandFormat(run, level::kTooFewArguments);
    settings.infile = names[0];
    settings.outfile = names[1];
  }
  for (const ByteString& option : options) ApplyOption(run, settings, option);
  RefuseCombinations(run, settings, options);
  return settings;
}

}  // namespace

FilterSettings ReadArguments(DriverState& run) {
  const auto& given = ArgumentFields();
  const bool shell = given.has_value();
  if (shell) UseShellLines();
  std::vector<ByteString> split;
  if (!shell) split = SplitArguments(run.Error, CommandTail());
  // The arguments, one field each: as a Unix shell passed them, or as the C
  // runtime of Windows splits the one command line the program gets there.
  const std::vector<ByteString>& fields = shell ? *given : split;
  if (fields.empty()) {
    // From a shell with data piped in: the filter of that data.
    if (!shell || InputIsTerminal()) BadCommandFormat(run, level::kNoArguments);
  }
  if (fields.size() == 1) {
    if (AsksForHelp(fields[0], shell)) ShowHelp(run);
    if (AsksForVersion(fields[0])) ShowVersion(run);
  }
  return ReadFields(run, fields, shell);
}

void ApplyOption(DriverState& run, FilterSettings& settings, const ByteString& field) {
  // The name up to the first "=" or ":", lower-cased; the value after it.
  // A name may also follow "--", as GNU options do; a flag written so takes
  // no value ("--lines=no" would otherwise switch it on).
  const ByteString value = RemainAfterAny(run.Error, 1, field, "=:");
  const OptionSpec* option = FindOption(OptionName(run, field));
  const bool valued = field.find_first_of("=:") != ByteString::npos;
  // "-i" is short for "--in-place"; "--i", "-in-place" and "/i" are no
  // options (whether the names are files is known before any option is).
  const bool gnu = field.starts_with("--");
  const bool misspelt =
      option != nullptr && option->id == OptionId::kInPlace &&
      (field.front() != '-' || gnu != (OptionName(run, field) == option->long_name) || valued);
  // A flag's "--" form takes only one of its words ("--check=json").
  const bool word =
      option != nullptr && valued && IsOptionWord(option->id, LowerCase(run.Error, value));
  if (option == nullptr || misspelt ||
      (gnu && valued && !word && option->kind == OptionKind::kFlag)) {
    FailWith(run, level::kBadOption,
             std::string(ExitLine(level::kBadOption)) + ShownName(field));
  }
  switch (option->id) {
    case OptionId::kInPlace:
      settings.InPlace = 1;
      return;
    case OptionId::kCheck:
      // A word it does not know is a mistake, not the text form.
      if (valued && !word) RefuseOption(run, field, "-check takes no value or =json");
      settings.CheckFlag = 1;
      settings.CheckJson = word ? 1 : 0;
      return;
    case OptionId::kMax: {
      constexpr std::uint64_t kUncounted = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t count = 0;
      bool digits = !value.empty();
      for (const char c : value) {
        if (c < '0' || c > '9') digits = false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Past what can be counted: no limit at all.
        count = count > (kUncounted - 9) / 10 ? kUncounted : count * 10 + digit;
      }
      if (!digits) RefuseOption(run, field, "a number of findings, 0 or more");
      settings.MaxFindings = count;
      settings.MaxField = field;
      return;
    }
    case OptionId::kSafe:
      settings.SafeFlag = 1;
      settings.LinesFlag = 1;
      settings.Utf8Flag = 1;
      settings.EscapeFlag = 1;
      return;
    case OptionId::kDrop:
      settings.DropFlag = 1;
      return;
    case OptionId::kPrompt:
      settings.PromptOverwrite = 1;
      return;
    case OptionId::kCrlf:
      settings.CrlfFlag = 1;
      return;
    case OptionId::kLines:
      settings.LinesFlag = 1;
      return;
    case OptionId::kUtf8:
      settings.Utf8Flag = 1;
      return;
    case OptionId::kEscapes:
      // "-esc=anything" else is "-esc", as it always was.
      settings.EscapeFlag = 1;
      if (word) settings.KeepSgr = 1;
      return;
    case OptionId::kChar:
      settings.ReplacementText = win::Sys().DataText(value);
      settings.ReplacementField = field;
      return;
    case OptionId::kIchar: {
      // One number and nothing after it: "abc", "65abc" or an empty value
      // would otherwise quietly become a NUL or a wrong byte. Blanks before
      // the number are part of its form; blanks after it are not. A value
      // too large for 32 bits counts as outside the range. "0x41" is the
      // byte as C and most tools write it.
      std::int32_t byte = 0;
      if (!HexByte(value, &byte)) {
        const NumberScan scan = ScanNumber(value);
        if (scan.used == 0 || scan.used != value.size() || !RoundToInt32(scan.value, &byte)) {
          byte = -1;
        }
      }
      if (byte > 255 || byte < 0) {
        std::string line(ExitLine(level::kBadIchar));
        if (Handles().ShellLines) line += ": " + ShownName(value);
        FailWith(run, level::kBadIchar, line);
      }
      settings.ReplacementText = ByteToString(run.Error, byte);
      settings.ReplacementField = field;
      return;
    }
  }
}

}  // namespace tidy
