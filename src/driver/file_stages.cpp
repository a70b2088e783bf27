// The file side of a run: input, the policy for an existing output, the
// output, and the copy in chunks through the translation.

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
constexpr bool kDevicesAreReadToTheirEnd = false;
// A template would hand on the input's attributes (read-only among them).
constexpr bool kNewOutputTakesInputRights = false;
#else
// A terminal or other character device named as the input is read to its
// end (a terminal until Ctrl+D).
constexpr bool kDevicesAreReadToTheirEnd = true;
// As cp does: a copy of a private file is private too.
constexpr bool kNewOutputTakesInputRights = true;
#endif

// Pipes and terminals are copied read by read, so that what comes through
// them reaches the output at once; files in whole chunks.
bool InputIsStream() {
  const FileEntry* entry = FindFile(static_cast<FileNumber>(Driver().InputFile));
  if (entry == nullptr) return false;
  return entry->file_type == win::FILE_TYPE_PIPE ||
         (kDevicesAreReadToTheirEnd && entry->file_type == win::FILE_TYPE_CHAR);
}

std::string_view ChunkView(std::int32_t count) {
  return Driver().ChunkBuffer.View().substr(0, static_cast<std::size_t>(count));
}

// Whether the two open numbers are one file: the output would overwrite the
// input it is being copied from. Streams have no such identity.
bool SameFile(FileNumber a, FileNumber b) {
  const FileEntry* first = FindFile(a);
  const FileEntry* second = FindFile(b);
  if (first == nullptr || second == nullptr) return false;
  win::FileIdentity one, other;
  const auto got_one =
      CallSystem([&] { return win::Sys().GetFileInformationByHandle(first->handle, &one); });
  const auto got_other =
      CallSystem([&] { return win::Sys().GetFileInformationByHandle(second->handle, &other); });
  if (got_one.failed || got_other.failed || got_one.value == win::kFalse ||
      got_other.value == win::kFalse) {
    return false;
  }
  return one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

// Opens `name` under the next free number, kept in `number`; false when the
// open failed (its number stays in the run's error word).
bool OpenNextNumber(std::int32_t& number, const ByteString& name, ModeWord mode,
                    std::int32_t like = 0) {
  DriverState& d = Driver();
  number = NextFreeFileNumber();
  ClearErrorNumber(d.Error);
  OpenFile(d.Error, static_cast<FileNumber>(number), name, mode, kRecordLength,
           static_cast<FileNumber>(like));
  return PeekErrorNumber(d.Error) == 0;
}
}  // namespace

void OpenInput() {
  DriverState& d = Driver();
  // The data goes to standard output: every message of the run goes elsewhere.
  if (NamesStandardOutput(d.settings.outfile)) KeepMessagesOutOf(Handles().StdOutput);
  // Everything the copy needs is had before an old output is deleted.
  if (d.ChunkBuffer.Size() < static_cast<std::size_t>(kChunkBufferBytes)) {
    FailWith(level::kOutOfMemory, {});
  }
  if (!OpenNextNumber(d.InputFile, d.settings.infile, kInputModeWord)) {
    FailWith(level::kNoInput, "No input file: " + ShownName(d.settings.infile));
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
  const ByteString complaint = "Cannot create output file: " + ShownName(d.settings.outfile);
  // Where the system has it so, a new output may be read by whoever may
  // read the input, and by nobody else.
  const std::int32_t like = kNewOutputTakesInputRights ? d.InputFile : 0;
  if (!OpenNextNumber(d.OutputFile, d.settings.outfile, kOutputModeWord, like)) {
    FailWith(level::kCannotCreate, complaint);
  }
  // The name was free a moment ago: what is there now was put there by
  // someone else in between, and is left as it is.
  const FileEntry* output = FindFile(static_cast<FileNumber>(d.OutputFile));
  if (output->found_existing) FailWith(level::kCannotCreate, complaint);
  // A stream or descriptor named as the output can be the input itself
  // ("in - >> in"): writing would overwrite what is still to be read.
  if (SameFile(static_cast<FileNumber>(d.InputFile), static_cast<FileNumber>(d.OutputFile))) {
    FailWith(level::kCannotOverwrite, "Cannot overwrite output file");
  }
  KeepMessagesOutOf(output->handle);
}

void CopyChunks() {
  DriverState& d = Driver();
  unsigned char* buffer = d.ChunkBuffer.Data();
  const auto input = static_cast<FileNumber>(d.InputFile);
  const auto output = static_cast<FileNumber>(d.OutputFile);
  const bool stream = InputIsStream();
  // The copy ends where a read gives nothing, whatever size the input said
  // it had: files on FUSE, /proc and /sys, and files that grow or shrink
  // meanwhile, say sizes that are not what a reader gets. Each chunk is
  // filled by as many reads as it takes; nothing is ever made up.
  for (bool ended = false; !ended;) {
    std::int32_t filled = 0;
    while (filled < d.ChunkSize) {
      const std::int32_t got = ReadBlockInto(d.Error, input, buffer + filled, d.ChunkSize - filled);
      if (TakeErrorNumber(d.Error) != 0) FailWith(level::kReadFailed, {});
      if (got == 0) {
        ended = true;
        break;
      }
      filled += got;
      if (stream) break;
    }
    if (filled == 0) break;
    TranslateInPlace(d.Table, buffer, static_cast<std::size_t>(filled));
    WriteBlock(d.Error, output, ChunkView(filled));
    if (TakeErrorNumber(d.Error) != 0) FailWith(level::kWriteFailed, {});
  }
}

}  // namespace tidy
