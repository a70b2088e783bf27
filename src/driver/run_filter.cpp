#include "driver/run_filter.h"

#include "app/process.h"
#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/translation.h"
#include "files/file_table.h"
#include "text/numbers.h"

namespace tidy {

namespace {
constexpr std::string_view kUsageLine = "   Tidybytes [infile] [outfile]";

void WriteLine(std::string_view text) {
  DriverState& d = Driver();
  WriteStdoutText(d.Error, ByteString(text));
  WriteStdoutLine(d.Error);
}
}  // namespace

void RunFilter() {
  DriverState& d = Driver();
  d.OptionParts = {};
  d.ErrorLevel = level::kSuccess;
  d.settings.PromptOverwrite = 0;
  d.settings.CrlfFlag = 0;
  d.settings.ReplacementText = " ";
  ReadArguments();
  BuildReplaceSets();
  OpenInput();
  ApplyOutputPolicy();
  OpenOutput();
  d.ChunkSize = kChunkBytes;
  d.BytesRemaining = d.InputSize;
  CopyChunks();
  ExitWithLevel();
}

void ExitWithLevel() {
  DriverState& d = Driver();
  CloseFile(d.Error, static_cast<FileNumber>(d.InputFile));
  CloseFile(d.Error, static_cast<FileNumber>(d.OutputFile));
  if (d.ErrorLevel != 0) WriteLine("ErrorLevel:" + NumberToText(d.ErrorLevel));
  EndProcess(static_cast<std::uint32_t>(d.ErrorLevel));
}

void ShowUsage() { WriteLine(kUsageLine); }

void FailWith(std::int32_t error_level, std::string_view line) {
  Driver().ErrorLevel = error_level;
  if (!line.empty()) WriteLine(line);
  if (error_level == level::kNoArguments || error_level == level::kTooFewArguments) ShowUsage();
  ExitWithLevel();
}

}  // namespace tidy
