// The command line: infile, outfile and the options.
#include <vector>

#include "console/console_handles.h"
#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "platform/win_api.h"
#include "text/command_tail.h"
#include "text/fields.h"
#include "text/numbers.h"

namespace tidy {

namespace {

const char* const kNoArguments = "Invalid Command Format: no command line arguments found";
const char* const kTooFewArguments =
    "Invalid Command Format: incorrect number of command line arguments";

// The arguments, one field each: as a Unix shell passed them, or as the C
// runtime of Windows splits the one command line the program gets there.
FieldArray TakeArgumentFields(DriverState& run, const std::vector<ByteString>& given) {
  if (given.empty()) FailWith(run, level::kNoArguments, kNoArguments);
  FieldArray fields(static_cast<std::int32_t>(given.size()));
  for (std::int32_t i = 1; i <= fields.Count(); ++i) {
    fields(i) = given[static_cast<std::size_t>(i - 1)];
  }
  return fields;
}

// The arguments read as GNU tools read theirs: an option that begins with
// "-" or "--" may stand before, between or after the two names; one that
// begins with "/" only after them, since names begin with "/" on Unix; "--"
// ends the options, and "-" alone is a name (a standard stream on Unix, a
// file elsewhere). Exactly two names, or the run ends with 6 before any
// option is looked at: a third name nearly always comes from a wildcard that
// matched more than two files, or from a name with blanks that was not
// quoted, and the second would be overwritten as the output.
FilterSettings ReadFields(DriverState& run, const FieldArray& fields) {
  std::vector<ByteString> names;
  std::vector<ByteString> options;
  bool ended = false;
  for (std::int32_t i = 1; i <= fields.Count(); ++i) {
    const ByteString& field = fields(i);
    if (!ended && field == "--") {
      ended = true;
    } else if (!ended && field.size() > 1 &&
               (field.front() == '-' || (field.front() == '/' && names.size() >= 2))) {
      options.push_back(field);
    } else if (!field.empty() || names.size() < 2) {
      names.push_back(field);  // an empty field after the two names is passed over
    }
  }
  // The data goes to standard output: the complaints about the rest of the
  // command line go elsewhere.
  if (names.size() >= 2 && NamesStandardOutput(names[1])) KeepMessagesOutOf(Handles().StdOutput);
  if (names.size() != 2) FailWith(run, level::kTooFewArguments, kTooFewArguments);
  FilterSettings settings;
  settings.infile = names[0];
  settings.outfile = names[1];
  for (const ByteString& option : options) ApplyOption(run, settings, option);
  return settings;
}

}  // namespace

FilterSettings ReadArguments(DriverState& run) {
  const auto& given = ArgumentFields();
  std::vector<ByteString> split;
  if (!given) split = SplitArguments(run.Error, CommandTail());
  const FieldArray fields = TakeArgumentFields(run, given ? *given : split);
  if (fields.Count() == 1) {
    const ByteString& only = fields(1);
    // As GNU tools take them: the long words in any case.
    const ByteString word = LowerCase(run.Error, only);
    if (word == "--help" || only == "-h" || only == "/?") ShowHelp(run);
    if (word == "--version") ShowVersion(run);
  }
  return ReadFields(run, fields);
}

void ApplyOption(DriverState& run, FilterSettings& settings, const ByteString& field) {
  // The name up to the first "=" or ":", lower-cased; the value after it.
  // A name may also follow "--", as GNU options do.
  const bool gnu = field.starts_with("--");
  const ByteString name =
      LowerCase(run.Error, ExtractBeforeAny(run.Error, gnu ? 3 : 2, field, "=:"));
  const ByteString value = RemainAfterAny(run.Error, 1, field, "=:");
  switch (MatchKeyword(name, {"oprompt", "crlf", "char", "ichar", "lines", "utf8", "esc"})) {
    case 1:
      settings.PromptOverwrite = 1;
      return;
    case 2:
      settings.CrlfFlag = 1;
      return;
    case 3:
      settings.ReplacementText = win::Sys().DataText(value);
      return;
    case 4: {
      // One number and nothing after it: "abc", "0x41", "65abc" or an empty
      // value would otherwise quietly become a NUL or a wrong byte. Blanks
      // before the number are part of its form; blanks after it are not.
      // A value too large for 32 bits counts as outside the range.
      const NumberScan scan = ScanNumber(value);
      std::int32_t byte = 0;
      if (scan.used == 0 || scan.used != value.size() || !RoundToInt32(scan.value, &byte) ||
          byte > 255 || byte < 0) {
        FailWith(run, level::kBadIchar, "The value for ichar is invalid (0-255)");
      }
      settings.ReplacementText = ByteToString(run.Error, byte);
      return;
    }
    case 5:
      settings.LinesFlag = 1;
      return;
    case 6:
      settings.Utf8Flag = 1;
      return;
    case 7:
      settings.EscapeFlag = 1;
      return;
    default:
      FailWith(run, level::kBadOption, "Invalid option: " + ShownName(field));
  }
}

}  // namespace tidy
