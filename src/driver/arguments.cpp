// The command line: infile, outfile and the options from the third field on.
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "text/command_tail.h"
#include "text/fields.h"
#include "text/numbers.h"

namespace tidy {

void ReadArguments() {
  DriverState& d = Driver();
  d.ArgumentText = CommandTail();
  if (TextLength(d.ArgumentText) == 0) {
    FailWith(level::kNoArguments, "Invalid Command Format: no command line arguments found");
  }
  // Tabs separate fields like spaces; the emptiness test above comes first,
  // so a tail of tabs alone gets this far.
  d.ArgumentText = ReplaceAll(d.Error, ByteToString(d.Error, 9), " ", d.ArgumentText);
  d.ArgumentCount = FieldCount(d.ArgumentText, " ");
  if (d.ArgumentCount < 2) {
    FailWith(level::kTooFewArguments,
             "Invalid Command Format: incorrect number of command line arguments");
  }
  d.Fields.emplace(d.ArgumentCount);
  SplitFields(d.Error, *d.Fields, d.ArgumentText, " ");
  d.settings.infile = (*d.Fields)(1);
  d.settings.outfile = (*d.Fields)(2);
  for (d.LoopIndex = 3; d.LoopIndex <= d.ArgumentCount; ++d.LoopIndex) {
    const ByteString& field = (*d.Fields)(d.LoopIndex);
    if (TextLength(field) == 0) continue;
    const ByteString first = MidPart(d.Error, field, 1, 1);
    if (SameText(first, "-") || SameText(first, "/")) ApplyOption();
  }
}

void ApplyOption() {
  DriverState& d = Driver();
  const ByteString& field = (*d.Fields)(d.LoopIndex);
  d.OptionParts[0] = ExtractBeforeAny(d.Error, 2, field, "=:");
  d.OptionParts[1] = RemainAfterAny(d.Error, 1, field, "=:");
  d.OptionParts[0] = LowerCase(d.Error, d.OptionParts[0]);
  switch (MatchKeyword(d.OptionParts[0], {"oprompt", "crlf", "char", "ichar"})) {
    case 1:
      d.settings.PromptOverwrite = 1;
      return;
    case 2:
      d.settings.CrlfFlag = 1;
      return;
    case 3:
      d.settings.ReplacementText = d.OptionParts[1];
      return;
    case 4:
      // A value too large for 32 bits counts as outside the range.
      if (!RoundToInt32(ParseNumber(d.OptionParts[1]), &d.IcharValue) || d.IcharValue > 255 ||
          d.IcharValue < 0) {
        FailWith(level::kBadIchar, "The value for ichar is invalid (0-255)");
      }
      d.settings.ReplacementText = ByteToString(d.Error, d.IcharValue);
      return;
    default:
      FailWith(level::kBadOption, "Invalid option: " + field);
  }
}

}  // namespace tidy
