// The command line: infile, outfile and the options from the third field on.
#include "console/console_handles.h"
#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "text/command_tail.h"
#include "text/fields.h"
#include "text/numbers.h"

namespace tidy {

namespace {

const char* const kNoArguments = "Invalid Command Format: no command line arguments found";
const char* const kTooFewArguments =
    "Invalid Command Format: incorrect number of command line arguments";

// The command tail cut at every space and tab, as Windows hands it over.
void SplitCommandTail() {
  DriverState& d = Driver();
  d.ArgumentText = CommandTail();
  if (TextLength(d.ArgumentText) == 0) {
    FailWith(level::kNoArguments, kNoArguments);
  }
  // Tabs separate fields like spaces; the emptiness test above comes first,
  // so a tail of tabs alone gets this far.
  d.ArgumentText = ReplaceAll(d.Error, ByteToString(d.Error, 9), " ", d.ArgumentText);
  d.ArgumentCount = FieldCount(d.ArgumentText, " ");
  d.Fields.emplace(d.ArgumentCount);
  SplitFields(d.Error, *d.Fields, d.ArgumentText, " ");
}

// The arguments as the shell passed them, one field each.
void TakeArgumentFields(const std::vector<ByteString>& given) {
  DriverState& d = Driver();
  if (given.empty()) {
    FailWith(level::kNoArguments, kNoArguments);
  }
  d.ArgumentCount = static_cast<std::int32_t>(given.size());
  d.Fields.emplace(d.ArgumentCount);
  for (std::int32_t i = 1; i <= d.ArgumentCount; ++i) {
    (*d.Fields)(i) = given[static_cast<std::size_t>(i - 1)];
  }
}

bool IsOption(const ByteString& field) {
  if (TextLength(field) == 0) return false;
  const ByteString first = MidPart(Driver().Error, field, 1, 1);
  return SameText(first, "-") || SameText(first, "/");
}

}  // namespace

void ReadArguments() {
  DriverState& d = Driver();
  const auto& given = ArgumentFields();
  if (given) {
    TakeArgumentFields(*given);
  } else {
    SplitCommandTail();
  }
  if (d.ArgumentCount == 1) {
    const ByteString& only = (*d.Fields)(1);
    if (only == "--help" || only == "-h" || only == "/?") ShowHelp();
    if (only == "--version") ShowVersion();
  }
  if (d.ArgumentCount < 2) FailWith(level::kTooFewArguments, kTooFewArguments);
  d.settings.infile = (*d.Fields)(1);
  d.settings.outfile = (*d.Fields)(2);
  // The data goes to standard output: the complaints about the rest of the
  // command line go elsewhere.
  if (NamesStandardOutput(d.settings.outfile)) KeepMessagesOutOf(Handles().StdOutput);
  if (given) {
    // A third name from the shell nearly always comes from a wildcard that
    // matched more than two files; its second match would be overwritten as
    // the output. Refused before any option is looked at or file touched.
    for (std::int32_t i = 3; i <= d.ArgumentCount; ++i) {
      const ByteString& field = (*d.Fields)(i);
      if (TextLength(field) != 0 && !IsOption(field)) {
        FailWith(level::kTooFewArguments, kTooFewArguments);
      }
    }
  }
  // Empty fields are passed over; on the command tail any other field that
  // is no option is ignored.
  for (d.LoopIndex = 3; d.LoopIndex <= d.ArgumentCount; ++d.LoopIndex) {
    if (IsOption((*d.Fields)(d.LoopIndex))) ApplyOption();
  }
}

void ApplyOption() {
  DriverState& d = Driver();
  const ByteString& field = (*d.Fields)(d.LoopIndex);
  d.OptionParts[0] = ExtractBeforeAny(d.Error, 2, field, "=:");
  d.OptionParts[1] = RemainAfterAny(d.Error, 1, field, "=:");
  d.OptionParts[0] = LowerCase(d.Error, d.OptionParts[0]);
  switch (MatchKeyword(d.OptionParts[0], {"oprompt", "crlf", "char", "ichar", "lines"})) {
    case 1:
      d.settings.PromptOverwrite = 1;
      return;
    case 2:
      d.settings.CrlfFlag = 1;
      return;
    case 3:
      d.settings.ReplacementText = d.OptionParts[1];
      return;
    case 4: {
      // One number and nothing after it: "abc", "0x41", "65abc" or an empty
      // value would otherwise quietly become a NUL or a wrong byte. Blanks
      // before the number are part of its form; blanks after it are not.
      // A value too large for 32 bits counts as outside the range.
      const NumberScan scan = ScanNumber(d.OptionParts[1]);
      if (scan.used == 0 || scan.used != d.OptionParts[1].size() ||
          !RoundToInt32(scan.value, &d.IcharValue) || d.IcharValue > 255 || d.IcharValue < 0) {
        FailWith(level::kBadIchar, "The value for ichar is invalid (0-255)");
      }
      d.settings.ReplacementText = ByteToString(d.Error, d.IcharValue);
      return;
    }
    case 5:
      d.settings.LinesFlag = 1;
      return;
    default:
      FailWith(level::kBadOption, "Invalid option: " + ShownName(field));
  }
}

}  // namespace tidy
