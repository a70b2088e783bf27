// File numbers: the table that ties each open number to a system handle, the
// rotating counter that hands numbers out, open and close.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_number.h"
#include "platform/win_api.h"
#include "text/byte_string.h"

namespace tidy {

using FileNumber = std::int16_t;

// High byte: mode kind (0x20 block mode). Low byte: bits 6-7 access (0x80
// read, 0x40 write), bit 5 access stated, bits 0-2 share mode plus 1.
using ModeWord = std::uint16_t;
inline constexpr ModeWord kInputModeWord = 0x20A4;   // read, shared
inline constexpr ModeWord kOutputModeWord = 0x2061;  // write, not shared
inline constexpr std::uint8_t kBlockMode = 0x20;

inline constexpr std::uint16_t kDiskDevice = 1;
inline constexpr std::uint16_t kOtherDevice = 2;

struct FileEntry {
  FileEntry* next = nullptr;
  FileNumber number = 0;
  win::HANDLE handle = win::INVALID_HANDLE_VALUE;
  std::uint16_t device_kind = kDiskDevice;
  std::uint8_t mode_kind = 0;
  // What GetFileType said: tells a pipe (read to its end) from other devices.
  win::DWORD file_type = win::FILE_TYPE_UNKNOWN;
  // The open succeeded but left a code behind: with a word that may create,
  // the name was already there and was opened rather than created.
  bool found_existing = false;
  // A replacement in the making (OpenReplacement): closing it abandons it.
  bool replacement = false;
};

// A number from 1 to 32767 that is not open; numbers rotate. -1 when every
// number is open (OpenFile then records 52).
FileNumber NextFreeFileNumber();

// Opens `path` under `number` with the access, sharing and creation that the
// mode word gives. A file it creates takes its rights from the open file
// `like` where the system does so (0: none). Records 64, 52, 55, 7, 242 or
// the system's number.
void OpenFile(ErrorNumber& error, FileNumber number, ByteString path,
              ModeWord mode, FileNumber like = 0);

// Opens under `number` the file that is to replace the output `path`
// (what stood there when it was examined, or nothing): written like any
// output, it takes the name only by CommitFile, and closing it otherwise
// leaves nothing. A new output takes its rights from `like` where the system
// does so. Records 64, 52, 55, 7 or the system's number.
void OpenReplacement(ErrorNumber& error, FileNumber number, ByteString path,
                     const win::ExaminedOutput& examined, FileNumber like = 0);

// Closes the replacement `number` and puts it at its name in one step; the
// number is free afterwards. On failure records the system's number and
// tells the step that failed in `failed`.
void CommitFile(ErrorNumber& error, FileNumber number, win::ReplacementStep& failed);

// Closes `number`; a number that is not open is silently ignored. A
// replacement not committed is abandoned.
void CloseFile(ErrorNumber& error, FileNumber number);

// The entry of an open number, or nullptr. The entry stays valid until the
// number is closed.
const FileEntry* FindFile(FileNumber number);

// Start-up: the table empty and the counter at 0 (nothing is closed).
void ResetFileTable();

// `path` as the system takes it (NUL-terminated), and whether it holds "*"
// or "?" (or a NUL, which would end it early). Paths are never cut short: a
// shortened name would name another file.
struct SystemPath {
  std::string bytes;
  bool has_wildcard;
  bool empty;
  const char* c_str() const { return bytes.c_str(); }
};
SystemPath ToSystemPath(std::string_view path);

}  // namespace tidy
