// The state of one run: what the command line set, the translation, the two
// files and the chunk on its way.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "kernels/kernels.h"
#include "platform/error_number.h"
#include "text/byte_string.h"

namespace tidy {

inline constexpr std::int32_t kSetSize = 161;  // bytes 0-31 and 127-255
inline constexpr std::int32_t kChunkBytes = 1024000;
// The spare bytes hold what the text machine leaves open at a chunk's end.
inline constexpr std::int32_t kChunkBufferBytes = kChunkBytes + 512;

// Exit codes a run can end with.
namespace level {
inline constexpr std::int32_t kSuccess = 0;
inline constexpr std::int32_t kNoInput = 1;
inline constexpr std::int32_t kCannotOverwrite = 2;
inline constexpr std::int32_t kCannotCreate = 3;
inline constexpr std::int32_t kReadFailed = 4;
inline constexpr std::int32_t kNoArguments = 5;
inline constexpr std::int32_t kTooFewArguments = 6;
inline constexpr std::int32_t kBadOption = 7;
inline constexpr std::int32_t kBadIchar = 8;
inline constexpr std::int32_t kDeclined = 9;
// "-check": a file held something the options would replace.
inline constexpr std::int32_t kFindings = 10;
inline constexpr std::int32_t kWriteFailed = 15;
// The memory the copy needs cannot be had (checked before any file is touched).
inline constexpr std::int32_t kOutOfMemory = 255;
}  // namespace level

// The settings the command line determines: read once, then passed down.
struct FilterSettings {
  std::int32_t PromptOverwrite = 0;
  std::int32_t CrlfFlag = 0;
  std::int32_t LinesFlag = 0;  // "lines": TAB, LF and CR pass unchanged
  std::int32_t Utf8Flag = 0;    // "utf8": well-formed UTF-8 characters pass
  std::int32_t EscapeFlag = 0;  // "esc": escape sequences are replaced whole
  std::int32_t SafeFlag = 0;     // "safe": -lines -utf8 -esc and the invisible characters
  std::int32_t KeepSgr = 0;      // "esc=sgr": colours stay, byte for byte
  std::int32_t DropFlag = 0;     // "drop": what would be replaced is removed
  ByteString ReplacementText = " ";
  // The field of "-char" or "-ichar", when one was given ("-drop" refuses it).
  ByteString ReplacementField;
  // "-check": the files are read and their findings reported; no copy.
  std::int32_t CheckFlag = 0;
  std::int32_t CheckJson = 0;
  std::uint64_t MaxFindings = std::numeric_limits<std::uint64_t>::max();
  ByteString MaxField;  // the field of "-max", when given
  ByteString infile;
  ByteString outfile;
  // "-i": each of `files` is cleaned into itself; infile and outfile are
  // then set to each in turn. "-check": each is checked.
  std::int32_t InPlace = 0;
  std::vector<ByteString> files;
};

// What one run carries from step to step: made by RunFilter, handed to each
// step, alive until the process ends (every way out ends it from inside).
struct DriverState {
  std::int32_t ErrorLevel = 0;
  FilterSettings settings;
  TranslationPlan Table{};  // the table the settings give, with its kernel
  unsigned char EscapeByte = ' ';  // what replaces ESC, also with "crlf"
  std::int32_t InputFile = 0;
  std::int32_t OutputFile = 0;
  // A file output is written into a replacement of its own, which takes the
  // name only when whole; a stream is written as it stands.
  bool OutputReplaced = false;
  win::ExaminedOutput OutputExamined;  // what the name held when looked at
  std::int64_t InputSize = 0;  // as the input said when opened; the copy reads to its end
  std::int32_t ChunkSize = kChunkBytes;
  FixedText ChunkBuffer{kChunkBufferBytes};
  ErrorNumber Error;  // the one error word of the run
};

}  // namespace tidy
