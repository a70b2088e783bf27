// The file side of a run: input, the policy for an existing output, the
// output, and the copy in chunks through the translation.

#include <algorithm>
#include <cstring>

#include "console/console_handles.h"
#include "console/line_input.h"
#include "console/screen_writer.h"
#include "console/stdout_lines.h"
#include "driver/command_line.h"
#include "driver/driver_state.h"
#include "driver/run_filter.h"
#include "driver/translation.h"
#include "files/attributes.h"
#include "files/block_io.h"
#include "files/file_table.h"
#include "text/command_tail.h"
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

// Which file the open number is; false for what has no lasting identity
// (streams) or a number that is not open.
bool IdentityOf(FileNumber number, win::FileIdentity& identity) {
  const FileEntry* entry = FindFile(number);
  if (entry == nullptr) return false;
  const auto got =
      CallSystem([&] { return win::Sys().GetFileInformationByHandle(entry->handle, &identity); });
  return !got.failed && got.value != win::kFalse;
}

// Whether the two open numbers are one file: the output would overwrite the
// input it is being copied from. Streams have no such identity.
bool SameFile(FileNumber a, FileNumber b) {
  if (FindFile(a) == nullptr || FindFile(b) == nullptr) return false;
  win::FileIdentity one, other;
  const bool got_one = IdentityOf(a, one);
  const bool got_other = IdentityOf(b, other);
  return got_one && got_other && win::SameIdentity(one, other);
}

// Whether the examined output is the input under another name: replacing
// it would take away what is being read.
bool SameAsInput(const DriverState& run, const win::FileIdentity& output) {
  win::FileIdentity identity;
  return IdentityOf(static_cast<FileNumber>(run.InputFile), identity) &&
         win::SameIdentity(identity, output);
}

// Writes to every page of a block, so that the system gives it memory now.
void TouchPages(unsigned char* block, std::size_t size) {
  constexpr std::size_t kPage = 4096;
  volatile unsigned char* bytes = block;
  for (std::size_t at = 0; at < size; at += kPage) bytes[at] = 0;
  if (size > 0) bytes[size - 1] = 0;
}

// Opens `name` under the next free number, kept in `number`; false when the
// open failed (its number stays in the run's error word).
bool OpenNextNumber(DriverState& run, std::int32_t& number, const ByteString& name,
                    ModeWord mode, std::int32_t like = 0) {
  number = NextFreeFileNumber();
  ClearErrorNumber(run.Error);
  ForgetFailureText();
  OpenFile(run.Error, static_cast<FileNumber>(number), name, mode, static_cast<FileNumber>(like));
  return PeekErrorNumber(run.Error) == 0;
}
// Why an existing output may not be replaced, as its user would put it.
std::string WhyNotReplaced(DriverState& run) {
  const std::string system = LastFailureText();
  const win::DWORD code = LastFailureCode();
  ErrorNumber scratch;
  const win::DWORD attributes = GetAttributes(scratch, run.settings.outfile);
  if (PeekErrorNumber(scratch) == 0 && (attributes & win::FILE_ATTRIBUTE_READONLY) != 0) {
    return "read-only";
  }
  if (code == win::ERROR_SHARING_VIOLATION) return "in use by another run";
  return system;
}
}  // namespace

bool FillChunk(DriverState& run, std::int32_t& filled, bool one_read) {
  const auto input = static_cast<FileNumber>(run.InputFile);
  while (filled < run.ChunkSize) {
    const std::int32_t got =
        ReadBlockInto(run.Error, input, run.ChunkBuffer.Data() + filled, run.ChunkSize - filled);
    if (TakeErrorNumber(run.Error) != 0) FailOn(run, level::kReadFailed, run.settings.infile);
    if (got == 0) return true;
    filled += got;
    if (one_read) break;
  }
  return false;
}

void OpenInput(DriverState& run) {
  if (run.ChunkBuffer.Size() < static_cast<std::size_t>(kChunkBufferBytes)) {
    FailWith(run, level::kOutOfMemory, {});
  }
  if (!OpenNextNumber(run, run.InputFile, run.settings.infile, kInputModeWord)) {
    FailOn(run, level::kNoInput, run.settings.infile);
  }
  run.InputSize = FileSize(run.Error, static_cast<FileNumber>(run.InputFile));
  // Without its size the input cannot be copied; carrying on would make an
  // empty output and report success.
  if (TakeErrorNumber(run.Error) != 0) FailOn(run, level::kReadFailed, run.settings.infile);
  // Everything the copy needs is had before any output is touched: the pages
  // of the chunk buffer too, so that a memory limit ends the run here and not
  // at the first read into the buffer. A file takes the pages its size and
  // the look-ahead need (a small file starts no slower); a stream, the whole
  // buffer.
  std::size_t needed = run.ChunkBuffer.Size();
  if (!InputIsStream(run) && run.InputSize >= 0 && run.InputSize < kChunkBytes) {
    needed = static_cast<std::size_t>(run.InputSize) + (kChunkBufferBytes - kChunkBytes);
  }
  TouchPages(run.ChunkBuffer.Data(), needed);
}

void ApplyOutputPolicy(DriverState& run) {
  if (kDevicesKnownByType && NamesConsoleInput(run.settings.outfile)) {
    FailOn(run, level::kCannotOverwrite, run.settings.outfile, "the keyboard takes no data");
  }
  const win::DWORD attributes = GetAttributes(run.Error, run.settings.outfile);
  if (TakeErrorNumber(run.Error) != 0) {  // no such output yet: a new file takes the name
    run.OutputReplaced = true;
    return;
  }
  // A stream (standard output, a FIFO, a terminal, NUL, a serial port) is
  // written as it stands: nothing is replaced, so nothing is asked.
  if ((attributes & win::FILE_ATTRIBUTE_DEVICE) != 0) return;
  if (kDevicesKnownByType && (attributes & win::FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      FileTypeAt(run.settings.outfile) == win::FILE_TYPE_CHAR) {
    return;
  }
  // The file that the question is about, and that alone, is replaced.
  const SystemPath name = ToSystemPath(run.settings.outfile);
  win::ExaminedOutput examined;
  const auto looked =
      CallSystem([&] { return win::Sys().ExamineOutput(name.c_str(), &examined); });
  if (looked.failed || looked.value == win::kFalse) {
    FailOn(run, level::kCannotOverwrite, run.settings.outfile);
  }
  if (examined.exists != win::kFalse && SameAsInput(run, examined.identity)) {
    FailOn(run, level::kCannotOverwrite, run.settings.outfile, "it is the input");
  }
  if (examined.exists != win::kFalse && run.settings.PromptOverwrite == 1) {
    ConsolePrint("Output file already exists. Press y[enter] to overwrite.");
    const ByteString answer = ConsoleReadLine();
    if (!SameText(LowerCase(run.Error, answer), "y")) {
      const win::HANDLE keyboard = Handles().ConsoleInput;
      const bool asked = keyboard != 0 && keyboard != win::INVALID_HANDLE_VALUE;
      // The user who said no needs no reason; without a terminal, say so.
      if (asked) FailWith(run, level::kDeclined, ExitLine(level::kDeclined));
      FailOn(run, level::kDeclined, run.settings.outfile, "no terminal to ask on");
    }
  }
  if ((attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
    FailOn(run, level::kCannotOverwrite, run.settings.outfile, "a directory");
  }
  run.OutputReplaced = true;
  run.OutputExamined = examined;
}

void OpenOutput(DriverState& run) {
  // Where the system has it so, a new output may be read by whoever may
  // read the input, and by nobody else.
  const std::int32_t like = kNewOutputTakesInputRights ? run.InputFile : 0;
  if (run.OutputReplaced) {
    run.OutputFile = NextFreeFileNumber();
    ClearErrorNumber(run.Error);
    ForgetFailureText();
    OpenReplacement(run.Error, static_cast<FileNumber>(run.OutputFile), run.settings.outfile,
                    run.OutputExamined, static_cast<FileNumber>(like));
    const std::uint8_t failure = TakeErrorNumber(run.Error);
    if (failure == errnum::kOutOfMemory) FailWith(run, level::kOutOfMemory, {});
    // Something else than what was looked at stands at the name now: it is
    // left as it is.
    if (failure == errnum::kFileExists) {
      FailOn(run, level::kCannotCreate, run.settings.outfile, "it appeared meanwhile");
    }
    if (failure != 0 && run.OutputExamined.exists != win::kFalse) {
      FailOn(run, level::kCannotOverwrite, run.settings.outfile, WhyNotReplaced(run));
    }
    if (failure != 0) FailOn(run, level::kCannotCreate, run.settings.outfile);
    KeepMessagesOutOf(FindFile(static_cast<FileNumber>(run.OutputFile))->handle);
    return;
  }
  if (!OpenNextNumber(run, run.OutputFile, run.settings.outfile, kOutputModeWord, like)) {
    FailOn(run, level::kCannotCreate, run.settings.outfile);
  }
  // A stream: the name held a device or FIFO a moment ago. What is there
  // now, if it is no longer one, was put there by someone else in between,
  // and is left as it is.
  const FileEntry* output = FindFile(static_cast<FileNumber>(run.OutputFile));
  const bool device = kDevicesKnownByType && output->file_type == win::FILE_TYPE_CHAR;
  if (output->found_existing && !device) {
    FailOn(run, level::kCannotCreate, run.settings.outfile, "it appeared meanwhile");
  }
  // A stream or descriptor named as the output can be the input itself
  // ("in - >> in"): writing would overwrite what is still to be read.
  if (SameFile(static_cast<FileNumber>(run.InputFile), static_cast<FileNumber>(run.OutputFile))) {
    FailOn(run, level::kCannotOverwrite, run.settings.outfile, "it is the input");
  }
  KeepMessagesOutOf(output->handle);
}

void OpenInPlace(DriverState& run) {
  const ByteString& name = run.settings.infile;
  // Only a file can take its own cleaned copy: a stream would be read up
  // and not replaced, a directory has no bytes, and a file with other names
  // would keep its old bytes under them once this name held the copy.
  const bool stream_name = name == "-" && ArgumentFields().has_value();
  if (stream_name) FailOn(run, level::kCannotOverwrite, name, "a stream or device");
  ErrorNumber scratch;
  const win::DWORD attributes = GetAttributes(scratch, name);
  if (PeekErrorNumber(scratch) == 0) {
    if ((attributes & win::FILE_ATTRIBUTE_DEVICE) != 0) {
      FailOn(run, level::kCannotOverwrite, name, "a stream or device");
    }
    if ((attributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0) {
      FailOn(run, level::kCannotOverwrite, name, "a directory");
    }
    if (kDevicesKnownByType && FileTypeAt(name) == win::FILE_TYPE_CHAR) {
      FailOn(run, level::kCannotOverwrite, name, "a stream or device");
    }
  }
  OpenInput(run);
  const FileEntry* input = FindFile(static_cast<FileNumber>(run.InputFile));
  if (InputIsStream(run) || input->file_type != win::FILE_TYPE_DISK) {
    FailOn(run, level::kCannotOverwrite, name, "a stream or device");
  }
  const auto links = CallSystem([&] { return win::Sys().GetFileLinkCount(input->handle); });
  if (!links.failed && links.value > 1) {
    FailOn(run, level::kCannotOverwrite, name, "it has other hard links");
  }
  // What stands at the name is the file being read, and it alone is
  // replaced: by a whole copy, with its rights, once the copy is done.
  const SystemPath system_name = ToSystemPath(name);
  win::ExaminedOutput examined;
  const auto looked =
      CallSystem([&] { return win::Sys().ExamineOutput(system_name.c_str(), &examined); });
  if (looked.failed || looked.value == win::kFalse) FailOn(run, level::kCannotOverwrite, name);
  if (examined.exists == win::kFalse || !SameAsInput(run, examined.identity)) {
    FailOn(run, level::kCannotOverwrite, name, "it changed meanwhile");
  }
  if (run.settings.PromptOverwrite == 1) {
    ConsolePrint("Replace " + ShownName(name) + " by its cleaned copy? Press y[enter] to overwrite.");
    const ByteString answer = ConsoleReadLine();
    if (!SameText(LowerCase(run.Error, answer), "y")) {
      const win::HANDLE keyboard = Handles().ConsoleInput;
      const bool asked = keyboard != 0 && keyboard != win::INVALID_HANDLE_VALUE;
      FailOn(run, level::kDeclined, name, asked ? "left as it was" : "no terminal to ask on");
    }
  }
  // The input holds a shared lock, so the copy's own check for another run
  // would meet it: the input is opened again once the copy is prepared.
  CloseFile(run.Error, static_cast<FileNumber>(run.InputFile));
  run.InputFile = 0;
  run.settings.outfile = name;
  run.OutputReplaced = true;
  run.OutputExamined = examined;
  OpenOutput(run);
  OpenInput(run);
  if (!SameAsInput(run, examined.identity)) {
    FailOn(run, level::kCannotOverwrite, name, "it changed meanwhile");
  }
}

void CommitInPlace(DriverState& run) {
  // The input is let go before its name takes the copy: Windows replaces no
  // file that is open without delete sharing.
  CloseFile(run.Error, static_cast<FileNumber>(run.InputFile));
  run.InputFile = 0;
  CommitOutput(run);
}

void CommitOutput(DriverState& run) {
  if (!run.OutputReplaced) return;
  win::ReplacementStep failed = win::ReplacementStep::kNone;
  ClearErrorNumber(run.Error);
  CommitFile(run.Error, static_cast<FileNumber>(run.OutputFile), failed);
  const std::uint8_t failure = TakeErrorNumber(run.Error);
  if (failure == 0) return;
  // A copy that could not be closed may not be whole: a write failure. One
  // that could not take the name leaves the name as it was.
  if (failed == win::ReplacementStep::kClose) FailOn(run, level::kWriteFailed, run.settings.outfile);
  FailOn(run, level::kCannotCreate, run.settings.outfile);
}

static_assert(kChunkBufferBytes - kChunkBytes >= static_cast<std::int32_t>(TextMachine::kMaxUndecided),
              "the spare bytes hold what a chunk leaves open");

void CopyChunks(DriverState& run) {
  unsigned char* buffer = run.ChunkBuffer.Data();
  const auto input = static_cast<FileNumber>(run.InputFile);
  const auto output = static_cast<FileNumber>(run.OutputFile);
  const bool stream = InputIsStream(run);
  const TextRules rules = TextRulesOf(run.settings);
  const bool by_text = ByText(rules);
  TextMachine machine(run.Table, run.EscapeByte, rules);
  // The spare bytes after a chunk hold the look-ahead that decides what the
  // chunk's end leaves open (a UTF-8 character, a held one, a sequence).
  const std::int32_t reach = run.ChunkSize + (kChunkBufferBytes - kChunkBytes);
  const auto read_into = [&](std::int32_t at, std::int32_t count) {
    const std::int32_t got = ReadBlockInto(run.Error, input, buffer + at, count);
    if (TakeErrorNumber(run.Error) != 0) FailOn(run, level::kReadFailed, run.settings.infile);
    return got;
  };
  // The copy ends where a read gives nothing, whatever size the input said
  // it had: files on FUSE, /proc and /sys, and files that grow or shrink
  // meanwhile, say sizes that are not what a reader gets. Each chunk is
  // filled by as many reads as it takes; nothing is ever made up. The
  // buffer starts with what the last chunk left: `produced` bytes of the
  // copy, then from `consumed` on input not yet counted (the same place
  // unless bytes are dropped).
  std::int32_t filled = 0;
  std::int32_t consumed = 0;
  std::int32_t produced = 0;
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
        const CleanedCount done = machine.CleanTo(
            buffer + consumed, static_cast<std::size_t>(filled - consumed), buffer + produced, ended);
        consumed += static_cast<std::int32_t>(done.consumed);
        produced += static_cast<std::int32_t>(done.produced);
      };
      clean();
      // What the end of a whole chunk leaves open: a few more bytes decide it.
      while (!stream && !ended && consumed < run.ChunkSize && filled < reach) {
        const std::int32_t got = read_into(filled, reach - filled);
        if (got == 0) ended = true;
        filled += got;
        clean();
      }
      count = stream ? produced : std::min(produced, run.ChunkSize);
    } else {
      TranslateInPlace(run.Table, buffer, static_cast<std::size_t>(filled));
      consumed = produced = filled;
    }
    if (count > 0) {
      WriteBlock(run.Error, output, ChunkView(run, count));
      if (TakeErrorNumber(run.Error) != 0) FailOn(run, level::kWriteFailed, run.settings.outfile);
    }
    // The copy not yet written, then the input not yet counted.
    std::memmove(buffer, buffer + count, static_cast<std::size_t>(produced - count));
    produced -= count;
    std::memmove(buffer + produced, buffer + consumed, static_cast<std::size_t>(filled - consumed));
    filled = produced + (filled - consumed);
    consumed = produced;
    if (ended && filled == 0) break;
  }
}

}  // namespace tidy
