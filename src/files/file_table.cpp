#include "files/file_table.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <utility>

namespace tidy {

namespace {

// Lock order: the open lock first, then the table lock or the system-call
// lock; the table lock is never held across a system call.
class Hold {
 public:
  explicit Hold(SpinLock& lock) : lock_(lock) { lock_.Acquire(); }
  ~Hold() { lock_.Release(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SpinLock& lock_;
};

constexpr FileNumber kHighestNumber = 32767;
#ifdef _WIN32
constexpr win::HANDLE kNoTemplate = 0;
#else
// Descriptor 0 is a file like any other there.
constexpr win::HANDLE kNoTemplate = win::INVALID_HANDLE_VALUE;
#endif

// The process's file numbers: one table and one counter per process, as
// file numbers name open files of the process, whoever opened them.
SpinLock g_open_lock;
SpinLock g_table_lock;
FileEntry* g_newest = nullptr;  // the table, newest entry first
FileNumber g_last_number = 0;

// The caller holds the table lock.
FileEntry* Search(FileNumber number) {
  for (FileEntry* entry = g_newest; entry != nullptr; entry = entry->next) {
    if (entry->number == number) return entry;
  }
  return nullptr;
}

// False when the table already holds the number: it would be inconsistent.
bool Link(FileEntry* entry) {
  Hold table(g_table_lock);
  if (Search(entry->number) != nullptr) return false;
  entry->next = g_newest;
  g_newest = entry;
  return true;
}

void Unlink(FileEntry* entry) {
  Hold table(g_table_lock);
  for (FileEntry** at = &g_newest; *at != nullptr; at = &(*at)->next) {
    if (*at == entry) {
      *at = entry->next;
      return;
    }
  }
}

FileEntry* UnlinkNumber(FileNumber number) {
  Hold table(g_table_lock);
  for (FileEntry** at = &g_newest; *at != nullptr; at = &(*at)->next) {
    FileEntry* entry = *at;
    if (entry->number == number) {
      *at = entry->next;
      return entry;
    }
  }
  return nullptr;
}

}  // namespace

SystemPath ToSystemPath(std::string_view path) {
  constexpr std::string_view kRefused("*?\0", 3);
#ifdef _WIN32
  // The "?" of the long form "\\?\C:\..." is no wildcard.
  const std::string_view judged = path.substr(path.starts_with("\\\\?\\") ? 4 : 0);
#else
  const std::string_view judged = path;
#endif
  return {std::string(path), judged.find_first_of(kRefused) != std::string_view::npos,
          path.empty()};
}

FileNumber NextFreeFileNumber() {
  Hold open(g_open_lock);
  for (int tried = 0; tried < kHighestNumber; ++tried) {
    g_last_number = g_last_number >= kHighestNumber ? FileNumber{1}
                                                    : static_cast<FileNumber>(g_last_number + 1);
    if (FindFile(g_last_number) == nullptr) return g_last_number;
  }
  return -1;
}

namespace {
// The steps every open takes before its system call: the path as the system
// takes it (consumed), and a new entry for `number` in the table. The caller
// holds the open lock. Nullptr with the failure recorded.
FileEntry* NewEntry(ErrorNumber& error, FileNumber number, ByteString& path,
                    SystemPath& system_path) {
  try {
    system_path = ToSystemPath(path);
  } catch (const std::bad_alloc&) {
    RecordError(error, errnum::kOutOfMemory);
    return nullptr;
  }
  path = ByteString();
  std::uint8_t failure = 0;
  if (system_path.empty || system_path.has_wildcard) {
    failure = errnum::kBadName;
  } else if (number < 0) {
    failure = errnum::kNotOpen;
  } else if (FindFile(number) != nullptr) {
    failure = errnum::kAlreadyOpen;
  }
  if (failure != 0) {
    RecordError(error, failure);
    return nullptr;
  }
  auto* entry = new (std::nothrow) FileEntry();
  if (entry == nullptr) {
    RecordError(error, errnum::kOutOfMemory);
    return nullptr;
  }
  entry->number = number;
  if (!Link(entry)) {
    delete entry;
    RecordError(error, errnum::kTableBroken);
    return nullptr;
  }
  return entry;
}
}  // namespace

void OpenFile(ErrorNumber& error, FileNumber number, ByteString path, ModeWord mode,
              FileNumber like) {
  Hold open(g_open_lock);
  SystemPath system_path;
  FileEntry* entry = NewEntry(error, number, path, system_path);
  if (entry == nullptr) return;
  auto fail = [&](std::uint8_t failure) {
    Unlink(entry);
    delete entry;
    RecordError(error, failure);
  };

  // Access from bits 6-7, share mode stored plus 1 in bits 0-2. A word that
  // may write creates a missing file and keeps an existing one as it is.
  const win::DWORD access = static_cast<win::DWORD>(mode & 0xC0) << 24;
  const unsigned sharing = mode & 0x07u;
  const win::DWORD share = sharing == 0 ? 0 : sharing - 1;
  const win::DWORD disposition =
      (access & win::GENERIC_WRITE) != 0 ? win::OPEN_ALWAYS : win::OPEN_EXISTING;
  win::SecurityAttributes security{12, nullptr, win::kTrue};
  // Judged by the handle: OPEN_ALWAYS leaves "already exists" behind on success.
#ifndef _WIN32
  // The bare names "CONIN$" and "CONOUT$" reach the terminal; a file that the
  // user names so is a file in the current directory. On Windows they are
  // the console's, as in every program there.
  if (system_path.bytes == "CONIN$" || system_path.bytes == "CONOUT$") {
    system_path.bytes.insert(0, "./");
  }
#endif
  const FileEntry* model = like != 0 ? FindFile(like) : nullptr;
  const win::HANDLE template_file = model != nullptr ? model->handle : kNoTemplate;
  const auto opened = CallSystem([&] {
    return win::Sys().CreateFileA(system_path.c_str(), access, share, &security, disposition,
                                  win::FILE_ATTRIBUTE_NORMAL, template_file);
  });
  if (opened.value == win::INVALID_HANDLE_VALUE) return fail(opened.number);
  entry->handle = opened.value;
  // OPEN_ALWAYS opened what was already at the name instead of creating it.
  entry->found_existing = opened.code == win::ERROR_ALREADY_EXISTS;
  entry->device_kind = kDiskDevice;
  entry->mode_kind = static_cast<std::uint8_t>(mode >> 8);

  // A failed step after the open closes the handle: it is not left open
  // behind a number that failed.
  auto fail_open = [&](std::uint8_t failure) {
    CallSystem([&] { return win::Sys().CloseHandle(entry->handle); });
    fail(failure);
  };
  // A file whose kind is unknown would pass as a device of size 0 and be
  // copied as empty, so a failed type query fails the open.
  const auto type = CallSystem([&] { return win::Sys().GetFileType(entry->handle); });
  if (type.failed) return fail_open(type.number);
  entry->file_type = type.value;
  if (type.value != win::FILE_TYPE_DISK) entry->device_kind = kOtherDevice;

  // A device written as the output (the console, a port) has no position
  // to set, and the console refuses the call.
  if (type.value == win::FILE_TYPE_CHAR && (access & win::GENERIC_WRITE) != 0) return;
  win::LONG high = 0;
  const auto moved = CallSystem(
      [&] { return win::Sys().SetFilePointer(entry->handle, 0, &high, win::FILE_BEGIN); });
  if (moved.failed) return fail_open(moved.number);
}

void OpenReplacement(ErrorNumber& error, FileNumber number, ByteString path,
                     const win::ExaminedOutput& examined, FileNumber like) {
  Hold open(g_open_lock);
  SystemPath system_path;
  FileEntry* entry = NewEntry(error, number, path, system_path);
  if (entry == nullptr) return;
  const FileEntry* model = like != 0 ? FindFile(like) : nullptr;
  const win::HANDLE template_file = model != nullptr ? model->handle : kNoTemplate;
  const auto made = CallSystem([&] {
    return win::Sys().PrepareReplacement(system_path.c_str(), &examined, template_file);
  });
  if (made.value == win::INVALID_HANDLE_VALUE) {
    Unlink(entry);
    delete entry;
    if (made.code == win::ERROR_FILE_EXISTS) return RecordError(error, errnum::kFileExists);
    return RecordError(error, made.failed ? made.number : errnum::kBadHandle);
  }
  entry->handle = made.value;
  entry->replacement = true;
  entry->device_kind = kDiskDevice;
  entry->file_type = win::FILE_TYPE_DISK;
  entry->mode_kind = kBlockMode;
}

void CommitFile(ErrorNumber& error, FileNumber number, win::ReplacementStep& failed) {
  failed = win::ReplacementStep::kNone;
  FileEntry* entry = UnlinkNumber(number);
  if (entry == nullptr) return RecordError(error, errnum::kNotOpen);
  if (!entry->replacement) {
    CallSystem([&] { return win::Sys().CloseHandle(entry->handle); });
    delete entry;
    return RecordError(error, errnum::kWrongMode);
  }
  const auto committed =
      CallSystem([&] { return win::Sys().CommitReplacement(entry->handle, &failed); });
  delete entry;
  if (committed.failed || committed.value == win::kFalse) {
    if (failed == win::ReplacementStep::kNone) failed = win::ReplacementStep::kName;
    RecordError(error, committed.code == win::ERROR_FILE_EXISTS ? errnum::kFileExists
                       : committed.failed                        ? committed.number
                                                                 : errnum::kBadHandle);
  }
}

void CloseFile(ErrorNumber& error, FileNumber number) {
  FileEntry* entry = UnlinkNumber(number);  // the number is free from here on
  if (entry == nullptr) return;
  if (entry->replacement) {
    // Never committed: the way out of a run that did not complete.
    const auto abandoned =
        CallSystem([&] { return win::Sys().AbandonReplacement(entry->handle); });
    delete entry;
    if (abandoned.failed) RecordError(error, abandoned.number);
    return;
  }
  const auto closed = CallSystem([&] { return win::Sys().CloseHandle(entry->handle); });
  delete entry;
  if (closed.failed) RecordError(error, closed.number);
}

const FileEntry* FindFile(FileNumber number) {
  Hold table(g_table_lock);
  return Search(number);
}

void ResetFileTable() {
  Hold open(g_open_lock);
  Hold table(g_table_lock);
  while (g_newest != nullptr) {
    delete std::exchange(g_newest, g_newest->next);
  }
  g_last_number = 0;
}

}  // namespace tidy
