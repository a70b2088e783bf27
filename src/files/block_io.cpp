#include "files/block_io.h"

#include <algorithm>

namespace tidy {

namespace {

// The entry of an open block-mode number, or nullptr with 52 or 54 recorded.
const FileEntry* BlockFile(ErrorNumber& error, FileNumber number) {
  const FileEntry* entry = FindFile(number);
  if (entry == nullptr) {
    RecordError(error, errnum::kNotOpen);
  } else if (entry->mode_kind != kBlockMode) {
    RecordError(error, errnum::kWrongMode);
    return nullptr;
  }
  return entry;
}

// One ReadFile of `count` (>= 0) bytes; the count read, 0 on failure.
std::int32_t ReadInto(ErrorNumber& error, const FileEntry& entry, unsigned char* buffer,
                      std::int32_t count) {
  win::DWORD got = 0;
  const auto read = CallSystem([&] {
    return win::Sys().ReadFile(entry.handle, buffer, static_cast<win::DWORD>(count), &got,
                               nullptr);
  });
  // A pipe whose writer is gone says so with "broken pipe" once its bytes are
  // read: that is its end, not a failure.
  if (read.failed && read.code == win::ERROR_BROKEN_PIPE &&
      entry.file_type == win::FILE_TYPE_PIPE) {
    return 0;
  }
  if (read.failed) {
    RecordError(error, read.number);
    return 0;
  }
  // A short count is the end of the file (or what a pipe had), not a failure.
  return static_cast<std::int32_t>(std::min(got, static_cast<win::DWORD>(count)));
}

}  // namespace

std::int64_t FileSize(ErrorNumber& error, FileNumber number) {
  const FileEntry* entry = FindFile(number);
  if (entry == nullptr) {
    RecordError(error, errnum::kNotOpen);
    return 0;
  }
  if (entry->device_kind != kDiskDevice) return 0;
  win::DWORD high = 0;
  const auto low = CallSystem([&] { return win::Sys().GetFileSize(entry->handle, &high); });
  if (low.failed) {
    RecordError(error, low.number);
    return 0;
  }
  // A low half of 0xFFFFFFFF is a size like any other: failure is the last-error code.
  return static_cast<std::int64_t>((std::uint64_t{high} << 32) | low.value);
}

std::int32_t ReadBlockInto(ErrorNumber& error, FileNumber number, unsigned char* buffer,
                           std::int32_t count) {
  const FileEntry* entry = BlockFile(error, number);
  if (entry == nullptr) return 0;
  if (count < 0) {
    RecordError(error, errnum::kOutOfMemory);
    return 0;
  }
  return ReadInto(error, *entry, buffer, count);
}

void WriteBlock(ErrorNumber& error, FileNumber number, std::string_view bytes) {
  const FileEntry* entry = BlockFile(error, number);
  if (entry == nullptr) return;
  // A write may take fewer bytes than it was given and still succeed (Windows
  // does so on a disk that fills up, and only the next write fails): the rest
  // is written on, until every byte is out or a write fails.
  while (!bytes.empty()) {
    win::DWORD put = 0;
    const auto written = CallSystem([&] {
      return win::Sys().WriteFile(entry->handle, bytes.data(),
                                  static_cast<win::DWORD>(bytes.size()), &put, nullptr);
    });
    if (written.failed) return RecordError(error, written.number);
    // A write that takes nothing and names no failure would be tried for
    // ever: the medium takes no more.
    if (put == 0) return RecordError(error, errnum::kDiskFull);
    bytes.remove_prefix(std::min<std::size_t>(put, bytes.size()));
  }
}

}  // namespace tidy
