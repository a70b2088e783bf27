/*
 * Builds the entries and pipes that tests on real files need, with one implementation for Windows
 * and one for POSIX, chosen at compile time. On Windows the raw system calls sit in an unnamed
 * namespace outside tidy::testing, and handles cross over as std::intptr_t. A TestPipe is made
 * ready by its constructor, fed by Write and ended by CloseWriter, which the destructor runs too.
 * Attributes or permissions that cannot be set are added as test failures, while a pipe that could
 * not be made shows only as Ready() being false.
 */
#include "support/real_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <ostream>

#include "support/temp_dir.h"

#ifdef _WIN32
#include "platform/windows/system_headers.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32
// The system's calls, with the system's own types, outside our namespace
// (where HANDLE and DWORD name our types).
namespace {

void SetAttributes(const std::string& path, DWORD attributes) {
  if (!::SetFileAttributesA(path.c_str(), attributes)) {
    ADD_FAILURE() << "cannot set the attributes " << attributes << " of " << path << ": "
                  << ::GetLastError();
  }
}

std::intptr_t CreatePipeServer(const std::string& name) {
  const HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
  // A failed creation becomes -1, the value of TestPipe::kClosed, so Ready() is false without a
  // separate flag.
  return server == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(server);
}

// The count passed on is cut to 32 bits but compared with the full size, so a larger piece gives
// false.
bool WriteAll(std::intptr_t handle, std::string_view bytes) {
  DWORD written = 0;
  return ::WriteFile(reinterpret_cast<HANDLE>(handle), bytes.data(),
                     static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

tidy::testing::EntryLook Look(const std::string& path) {
  // Asking only for attributes and sharing everything keeps the look from clashing with other
  // users of the file. Backup semantics are needed to open a directory, and the reparse flag opens
  // a link itself, not its target.
  const HANDLE handle = ::CreateFileA(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = ::GetFileInformationByHandle(handle, &info);
  ::CloseHandle(handle);
  if (!known) return {};
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4294967301.
  auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
  return {true, join(info.nFileIndexHigh, info.nFileIndexLow), info.dwFileAttributes,
          join(info.nFileSizeHigh, info.nFileSizeLow),
          static_cast<std::int64_t>(
              join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))};
}

}  // namespace
#endif

namespace tidy::testing {

std::ostream& operator<<(std::ostream& out, const EntryLook& look) {
  if (!look.exists) return out << "(nothing)";
  // The kind is in octal, so a POSIX regular file with mode 0644 shows as 100644; std::dec must
  // follow, or the size and time would come out in octal too.
  return out << "id " << look.id << ", kind " << std::oct << look.kind << std::dec << ", size "
             << look.size << ", written " << look.written;
}

// The base is initialised first, so it takes the layer in force before SetSys puts this object
// there; the other way round it would forward to itself.
PipePositionsAsOnWindows::PipePositionsAsOnWindows()
    : ForwardingWinApi(&Sys()), replaced_(SetSys(this)) {}

PipePositionsAsOnWindows::PipePositionsAsOnWindows(WinApi* below) : ForwardingWinApi(below) {}

PipePositionsAsOnWindows::~PipePositionsAsOnWindows() {
  // Null after the constructor that takes `below`, which never touched the layer in force. Nested
  // replacements must be destroyed in reverse order, or a layer already gone would be put back.
  if (replaced_ != nullptr) SetSys(replaced_);
}

DWORD PipePositionsAsOnWindows::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                                               DWORD method) {
  const DWORD position = inner_->SetFilePointer(file, distance, distance_high, method);
#ifdef _WIN32
  constexpr DWORD kBadDeviceType = 66;
  // Both tests are needed: error 66 on a handle that is not a pipe stays a failure.
  if (inner_->GetLastError() == kBadDeviceType && inner_->GetFileType(file) == FILE_TYPE_PIPE) {
    // A caller that checks the last error after the call would otherwise still see 66.
    inner_->SetLastError(0);
    if (distance_high != nullptr) *distance_high = 0;
    return 0;
  }
#endif
  return position;
}

#ifdef _WIN32

void MakeReadOnly(const std::string& path) {
  // Setting attributes replaces the whole set, so the present ones are read and kept.
  SetAttributes(path, ::GetFileAttributesA(path.c_str()) | FILE_ATTRIBUTE_READONLY);
}

std::string MakeHiddenFile(const std::string& directory, const std::string& name,
                           std::string_view bytes) {
  const std::string path = directory + "/" + name;
  WriteFileBytes(path, std::string(bytes));
  // Hidden only after the bytes are in, since Windows can refuse to open a hidden file for
  // truncation.
  SetAttributes(path, FILE_ATTRIBUTE_HIDDEN);
  return path;
}

void MakeSystemFile(const std::string& path) { SetAttributes(path, FILE_ATTRIBUTE_SYSTEM); }

TestPipe::TestPipe(const std::string& /*directory: pipes have a folder of their own*/) {
  // The process id keeps test processes running side by side apart, the counter the pipes within
  // one: the third pipe of process 4120 ends in "tidybytes-4120-3".
  static std::atomic<int> made{0};
  name_ = "\\\\.\\pipe\\tidybytes-" + std::to_string(::GetCurrentProcessId()) + "-" +
          std::to_string(++made);
  writer_ = CreatePipeServer(name_);
}

bool TestPipe::Write(std::string_view bytes) { return Ready() && WriteAll(writer_, bytes); }

void TestPipe::CloseWriter() {
  // Closed, not disconnected: what was written stays for the reader.
  if (Ready()) ::CloseHandle(reinterpret_cast<::HANDLE>(writer_));
  writer_ = kClosed;
}

EntryLook LookAt(const std::string& path) { return Look(path); }

#else

void MakeReadOnly(const std::string& path) {
  std::error_code error;
  // Only the write bits go, so 0644 becomes 0444.
  std::filesystem::permissions(path, std::filesystem::perms::owner_write |
                                         std::filesystem::perms::group_write |
                                         std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove, error);
  if (error) ADD_FAILURE() << "cannot make " << path << " read-only: " << error.message();
}

std::string MakeHiddenFile(const std::string& directory, const std::string& name,
                           std::string_view bytes) {
  const std::string path = directory + "/." + name;
  WriteFileBytes(path, std::string(bytes));
  return path;
}

TestPipe::TestPipe(const std::string& directory) : name_(directory + "/pipe") {
  // If either call fails, writer_ is left at -1, which is kClosed.
  if (::mkfifo(name_.c_str(), 0666) == 0) writer_ = ::open(name_.c_str(), O_RDWR);
}

bool TestPipe::Write(std::string_view bytes) {
  return Ready() && ::write(static_cast<int>(writer_), bytes.data(), bytes.size()) ==
                        static_cast<ssize_t>(bytes.size());
}

// The program must have the FIFO open by now: once its last descriptor closes, unread bytes are
// lost. Resetting writer_ makes a second call, such as the destructor's, do nothing.
void TestPipe::CloseWriter() {
  if (Ready()) ::close(static_cast<int>(writer_));
  writer_ = kClosed;
}

EntryLook LookAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return {};
  // Seconds and nanoseconds become one count: 2 s and 5 ns give 2000000005.
  return {true, static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint32_t>(info.st_mode),
          static_cast<std::uint64_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

#endif

TestPipe::~TestPipe() { CloseWriter(); }

}  // namespace tidy::testing
