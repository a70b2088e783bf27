// The file side of a run: input, the policy for an existing output, the
// output, and the copy in chunks through the translation.
#include <cstring>

#include "console/console_handles.h"
#include "console/line_input.h"
#include "console/screen_writer.h"
#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "driver/translation.h"
#include "files/attributes.h"
#include "files/block_io.h"
#include "files/file_table.h"

namespace tidy {

namespace {
constexpr std::int32_t kRecordLength = 32768;  // not used in block mode

#ifdef _WIN32
constexpr bool kDashIsStandardStream = false;
constexpr bool kDevicesAreReadToTheirEnd = false;
#else
// "-" names standard input or output; a terminal or other character device
// named as the input is read to its end (a terminal until Ctrl+D).
constexpr bool kDashIsStandardStream = true;
constexpr bool kDevicesAreReadToTheirEnd = true;
#endif

// Pipes have no size: they are read to their end.
bool InputIsStream() {
  const FileEntry* entry = FindFile(static_cast<FileNumber>(Driver().InputFile));
  if (entry == nullptr) return false;
  return entry->file_type == win::FILE_TYPE_PIPE ||
         (kDevicesAreReadToTheirEnd && entry->file_type == win::FILE_TYPE_CHAR);
}

std::string_view ChunkView(std::int32_t count) {
  return Driver().ChunkBuffer.View().substr(0, static_cast<std::size_t>(count));
}

// Opens `name` under the next free number, kept in `number`; false when the
// open failed (its number stays in the run's error word).
bool OpenNextNumber(std::int32_t& number, const ByteString& name, ModeWord mode) {
  DriverState& d = Driver();
  number = NextFreeFileNumber();
  ClearErrorNumber(d.Error);
  OpenFile(d.Error, static_cast<FileNumber>(number), name, mode, kRecordLength);
  return PeekErrorNumber(d.Error) == 0;
}
}  // namespace

void OpenInput() {
  DriverState& d = Driver();
  // The data goes to standard output: every message of the run goes elsewhere.
  if (kDashIsStandardStream && d.settings.outfile == "-") KeepMessagesOutOf(Handles().StdOutput);
  if (!OpenNextNumber(d.InputFile, d.settings.infile, kInputModeWord)) {
    FailWith(level::kNoInput, "No input file: " + d.settings.infile);
  }
  d.InputSize = FileSize(d.Error, static_cast<FileNumber>(d.InputFile));
  // Without its size the input cannot be copied; carrying on would make an
  // empty output and report success.
  if (TakeErrorNumber(d.Error) != 0) FailWith(level::kReadFailed, {});
}

void ApplyOutputPolicy() {
  DriverState& d = Driver();
  const win::DWORD attributes = GetAttributes(d.Error, d.settings.outfile);
  if (TakeErrorNumber(d.Error) != 0) return;  // no such output yet
  // A stream (standard output, a FIFO, a terminal) is written as it stands:
  // nothing is replaced, so nothing is asked or deleted.
  if ((attributes & win::FILE_ATTRIBUTE_DEVICE) != 0) return;
  if (d.settings.PromptOverwrite == 1) {
    ConsolePrint("Output file already exists. Press y[enter] to overwrite.");
    d.OverwriteAnswer = ConsoleReadLine();
    if (!SameText(LowerCase(d.Error, d.OverwriteAnswer), "y")) {
      FailWith(level::kDeclined, "User requested to leave output file alone. Operation cancelled.");
    }
  }
  if ((attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteMatching(d.Error, d.settings.outfile);
  // Whether the deletion worked is decided by looking again.
  ClearErrorNumber(d.Error);
  GetAttributes(d.Error, d.settings.outfile);
  if (TakeErrorNumber(d.Error) == 0) FailWith(level::kCannotOverwrite, "Cannot overwrite output file");
}

void OpenOutput() {
  DriverState& d = Driver();
  const ByteString complaint = "Cannot create output file: " + d.settings.outfile;
  if (!OpenNextNumber(d.OutputFile, d.settings.outfile, kOutputModeWord)) {
    FailWith(level::kCannotCreate, complaint);
  }
  // The name was free a moment ago: what is there now was put there by
  // someone else in between, and is left as it is.
  const FileEntry* output = FindFile(static_cast<FileNumber>(d.OutputFile));
  if (output->found_existing) FailWith(level::kCannotCreate, complaint);
  KeepMessagesOutOf(output->handle);
}

void CopyChunks() {
  DriverState& d = Driver();
  // Without memory for the chunk buffer no block can be read.
  if (d.ChunkBuffer.Size() < static_cast<std::size_t>(kChunkBufferBytes)) {
    FailWith(level::kReadFailed, {});
  }
  unsigned char* buffer = d.ChunkBuffer.Data();
  const auto input = static_cast<FileNumber>(d.InputFile);
  const auto output = static_cast<FileNumber>(d.OutputFile);
  if (InputIsStream()) {
    // A stream has no size: copy each read as it came, until a read gives nothing.
    for (;;) {
      const std::int32_t got = ReadBlockInto(d.Error, input, buffer, d.ChunkSize);
      if (TakeErrorNumber(d.Error) != 0) FailWith(level::kReadFailed, {});
      if (got == 0) return;
      TranslateInPlace(d.Table, buffer, static_cast<std::size_t>(got));
      WriteBlock(d.Error, output, ChunkView(got));
      if (TakeErrorNumber(d.Error) != 0) FailWith(level::kWriteFailed, {});
    }
  }
  while (d.BytesRemaining != 0) {
    if (d.BytesRemaining < d.ChunkSize) d.ChunkSize = static_cast<std::int32_t>(d.BytesRemaining);
    const std::int32_t got = ReadBlockInto(d.Error, input, buffer, d.ChunkSize);
    if (TakeErrorNumber(d.Error) != 0) FailWith(level::kReadFailed, {});
    // A short read (the file shrank) leaves spaces, which the translation
    // keeps, so the output still has the input's original length.
    std::memset(buffer + got, ' ', static_cast<std::size_t>(d.ChunkSize - got));
    d.BytesRemaining -= d.ChunkSize;
    TranslateInPlace(d.Table, buffer, static_cast<std::size_t>(got));
    WriteBlock(d.Error, output, ChunkView(d.ChunkSize));
    if (TakeErrorNumber(d.Error) != 0) FailWith(level::kWriteFailed, {});
  }
}

}  // namespace tidy
