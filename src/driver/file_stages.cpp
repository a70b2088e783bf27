// The file side of a run: input, the policy for an existing output, the
// output, and the copy in chunks through the translation.

#include <algorithm>
#include <cstring>

#include "console/line_input.h"
#include "console/screen_writer.h"
#include "console/stdout_lines.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "driver/translation.h"
#include "files/attributes.h"
#include "files/block_io.h"
#include "files/file_table.h"
#include "textmachine/machine.h"

namespace tidy {

namespace {

#ifdef _WIN32
constexpr bool kDevicesAreReadToTheirEnd = false;
// The system's attributes do not tell NUL, CON or COM1 from a file: the
// kind of what the name opens does.
constexpr bool kDevicesKnownByType = true;
// A template would hand on the input's attributes (read-only among them).
constexpr bool kNewOutputTakesInputRights = false;
#else
// A terminal or other character device named as the input is read to its
// end (a terminal until Ctrl+D).
constexpr bool kDevicesAreReadToTheirEnd = true;
// As cp does: a copy of a private file is private too.
constexpr bool kNewOutputTakesInputRights = true;
// The attributes mark devices (FILE_ATTRIBUTE_DEVICE).
constexpr bool kDevicesKnownByType = false;
#endif

// Whether the output is the console's keyboard ("CONIN$", in any case): a
// device, but one that takes no data.
bool NamesConsoleInput(std::string_view name) {
  if (name.size() != 6) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != "conin$"[i]) return false;
  }
  return true;
}

// Pipes and terminals are copied read by read, so that what comes through
// them reaches the output at once; files in whole chunks.
bool InputIsStream(const DriverState& run) {
  const FileEntry* entry = FindFile(static_cast<FileNumber>(run.InputFile));
  if (entry == nullptr) return false;
  return entry->file_type == win::FILE_TYPE_PIPE ||
         (kDevicesAreReadToTheirEnd && entry->file_type == win::FILE_TYPE_CHAR);
}

std::string_view ChunkView(const DriverState& run, std::int32_t count) {
  return run.ChunkBuffer.View().substr(0, static_cast<std::size_t>(count));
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
bool OpenNextNumber(DriverState& run, std::int32_t& number, const ByteString& name,
                    ModeWord mode, std::int32_t like = 0) {
  number = NextFreeFileNumber();
  ClearErrorNumber(run.Error);
  OpenFile(run.Error, static_cast<FileNumber>(number), name, mode, static_cast<FileNumber>(like));
  return PeekErrorNumber(run.Error) == 0;
}
}  // namespace

void OpenInput(DriverState& run) {
  // Everything the copy needs is had before an old output is deleted.
  if (run.ChunkBuffer.Size() < static_cast<std::size_t>(kChunkBufferBytes)) {
    FailWith(run, level::kOutOfMemory, {});
  }
  if (!OpenNextNumber(run, run.InputFile, run.settings.infile, kInputModeWord)) {
    FailWith(run, level::kNoInput, "No input file: " + ShownName(run.settings.infile));
  }
  run.InputSize = FileSize(run.Error, static_cast<FileNumber>(run.InputFile));
  // Without its size the input cannot be copied; carrying on would make an
  // empty output and report success.
  if (TakeErrorNumber(run.Error) != 0) FailWith(run, level::kReadFailed, {});
}

void ApplyOutputPolicy(DriverState& run) {
  if (kDevicesKnownByType && NamesConsoleInput(run.settings.outfile)) {
    FailWith(run, level::kCannotOverwrite, "Cannot overwrite output file");
  }
  const win::DWORD attributes = GetAttributes(run.Error, run.settings.outfile);
  if (TakeErrorNumber(run.Error) != 0) return;  // no such output yet
  // A stream (standard output, a FIFO, a terminal, NUL, a serial port) is
  // written as it stands: nothing is replaced, so nothing is asked or deleted.
  if ((attributes & win::FILE_ATTRIBUTE_DEVICE) != 0) return;
  if (kDevicesKnownByType && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      FileTypeAt(run.settings.outfile) == win::FILE_TYPE_CHAR) {
    return;
  }
  if (run.settings.PromptOverwrite == 1) {
    ConsolePrint("Output file already exists. Press y[enter] to overwrite.");
    const ByteString answer = ConsoleReadLine();
    if (!SameText(LowerCase(run.Error, answer), "y")) {
      FailWith(run, level::kDeclined, "User requested to leave output file alone. Operation cancelled.");
    }
  }
  if ((attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0) DeleteMatching(run.Error, run.settings.outfile);
  // Whether the deletion worked is decided by looking again.
  ClearErrorNumber(run.Error);
  GetAttributes(run.Error, run.settings.outfile);
  if (TakeErrorNumber(run.Error) == 0) FailWith(run, level::kCannotOverwrite, "Cannot overwrite output file");
}

void OpenOutput(DriverState& run) {
  const ByteString complaint = "Cannot create output file: " + ShownName(run.settings.outfile);
  // Where the system has it so, a new output may be read by whoever may
  // read the input, and by nobody else.
  const std::int32_t like = kNewOutputTakesInputRights ? run.InputFile : 0;
  if (!OpenNextNumber(run, run.OutputFile, run.settings.outfile, kOutputModeWord, like)) {
    FailWith(run, level::kCannotCreate, complaint);
  }
  // The name was free a moment ago: what is there now was put there by
  // someone else in between, and is left as it is. A device known by its
  // type was there all along, and is written as it stands.
  const FileEntry* output = FindFile(static_cast<FileNumber>(run.OutputFile));
  const bool device = kDevicesKnownByType && output->file_type == win::FILE_TYPE_CHAR;
  if (output->found_existing && !device) {
    FailWith(run, level::kCannotCreate, complaint);
  }
  // A stream or descriptor named as the output can be the input itself
  // ("in - >> in"): writing would overwrite what is still to be read.
  if (SameFile(static_cast<FileNumber>(run.InputFile), static_cast<FileNumber>(run.OutputFile))) {
    FailWith(run, level::kCannotOverwrite, "Cannot overwrite output file");
  }
  KeepMessagesOutOf(output->handle);
}

void CopyChunks(DriverState& run) {
  unsigned char* buffer = run.ChunkBuffer.Data();
  const auto input = static_cast<FileNumber>(run.InputFile);
  const auto output = static_cast<FileNumber>(run.OutputFile);
  const bool stream = InputIsStream(run);
  const TextRules rules{run.settings.Utf8Flag != 0, run.settings.EscapeFlag != 0};
  const bool by_text = rules.utf8 || rules.escapes;
  TextMachine machine(run.Table, run.EscapeByte, rules);
  // The spare bytes after a chunk hold the look-ahead that decides a UTF-8
  // character cut by the chunk's end.
  const std::int32_t reach = run.ChunkSize + (kChunkBufferBytes - kChunkBytes);
  const auto read_into = [&](std::int32_t at, std::int32_t count) {
    const std::int32_t got = ReadBlockInto(run.Error, input, buffer + at, count);
    if (TakeErrorNumber(run.Error) != 0) FailWith(run, level::kReadFailed, {});
    return got;
  };
  // The copy ends where a read gives nothing, whatever size the input said
  // it had: files on FUSE, /proc and /sys, and files that grow or shrink
  // meanwhile, say sizes that are not what a reader gets. Each chunk is
  // filled by as many reads as it takes; nothing is ever made up. The
  // buffer starts with what the last chunk left: `done` bytes cleaned ahead
  // of it, then bytes of a character still open.
  std::int32_t filled = 0;
  std::int32_t done = 0;
  for (bool ended = false;;) {
    while (!ended && filled < run.ChunkSize) {
      const std::int32_t got = read_into(filled, run.ChunkSize - filled);
      if (got == 0) {
        ended = true;
        break;
      }
      filled += got;
      if (stream) break;
    }
    if (filled == 0) break;
    std::int32_t count = filled;
    if (by_text) {
      const auto clean = [&] {
        done += static_cast<std::int32_t>(machine.Clean(
            buffer + done, static_cast<std::size_t>(filled - done), ended));
      };
      clean();
      // A character cut by the end of a whole chunk: a few more bytes decide it.
      while (!stream && !ended && done < run.ChunkSize && filled < reach) {
        const std::int32_t got = read_into(filled, reach - filled);
        if (got == 0) ended = true;
        filled += got;
        clean();
      }
      count = stream ? done : std::min(done, run.ChunkSize);
    } else {
      TranslateInPlace(run.Table, buffer, static_cast<std::size_t>(filled));
    }
    if (count > 0) {
      WriteBlock(run.Error, output, ChunkView(run, count));
      if (TakeErrorNumber(run.Error) != 0) FailWith(run, level::kWriteFailed, {});
    }
    std::memmove(buffer, buffer + count, static_cast<std::size_t>(filled - count));
    filled -= count;
    done -= std::min(done, count);
    if (ended && filled == 0) break;
  }
}

}  // namespace tidy
