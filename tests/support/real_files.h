// What tests on real files need from each system in its own terms: a
// read-only file, a hidden file, the null device, a pipe the program opens by
// name, and a look at an entry that tells whether it was left as it was.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "support/forwarding_win_api.h"

namespace tidy::testing {

// The device that takes every byte and gives none.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// Takes the right to write away: the read-only attribute on Windows, every
// write bit of the mode on POSIX.
void MakeReadOnly(const std::string& path);

// Makes a hidden file holding `bytes` in `directory` and gives its path. A
// hidden file is a name starting with "." on POSIX, and the hidden attribute
// on Windows, where a "." in front hides nothing (Wine hides such names, so
// they are not used there).
std::string MakeHiddenFile(const std::string& directory, const std::string& name,
                           std::string_view bytes);
// Whether a hidden file is kept from deletion: on Windows it is protected;
// on POSIX a leading "." only keeps a name out of listings.
// Whether a creation (OPEN_ALWAYS) opens a regular file that is already at
// the name, as Windows does; the POSIX layer never opens it (it fails with
// "file exists"), so that what another program put there stays untouched.
#ifdef _WIN32
inline constexpr bool kHiddenFilesStay = true;
inline constexpr bool kCreationOpensWhatIsThere = true;
#else
inline constexpr bool kHiddenFilesStay = false;
inline constexpr bool kCreationOpensWhatIsThere = false;
#endif

#ifdef _WIN32
// Gives a file the system attribute (and only that).
void MakeSystemFile(const std::string& path);
#endif

// A pipe that the program opens by name to read: a FIFO in `directory` on
// POSIX (its writing end open from the start, so opening it never waits), a
// named pipe on Windows (the test holds its server end).
class TestPipe {
 public:
  explicit TestPipe(const std::string& directory);
  ~TestPipe();
  TestPipe(const TestPipe&) = delete;
  TestPipe& operator=(const TestPipe&) = delete;

  const std::string& Name() const { return name_; }
  bool Ready() const { return writer_ != kClosed; }
  // False when not every byte went in.
  bool Write(std::string_view bytes);
  // After the bytes written, the reader meets the pipe's end.
  void CloseWriter();

 private:
  static constexpr std::intptr_t kClosed = -1;
  std::string name_;
  std::intptr_t writer_ = kClosed;
};

// Wine refuses to set the position of a pipe (SetFilePointer fails with 66,
// "bad device type"), so the program cannot open one there; Windows sets the
// position of any handle opened for synchronous I/O, whatever the device.
// Over Wine this layer gives Windows' answer for a pipe; elsewhere it passes
// every call on unchanged.
class PipePositionsAsOnWindows : public ForwardingWinApi {
 public:
  // Over the calls in force, and in their place until destroyed.
  PipePositionsAsOnWindows();
  // Over `below`, for a run that is handed its layer.
  explicit PipePositionsAsOnWindows(WinApi* below);
  ~PipePositionsAsOnWindows() override;
  PipePositionsAsOnWindows(const PipePositionsAsOnWindows&) = delete;
  PipePositionsAsOnWindows& operator=(const PipePositionsAsOnWindows&) = delete;

  DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) override;

 private:
  WinApi* replaced_ = nullptr;
};

// An entry as the system describes it, without following a final link: the
// same look before and after means the entry was not replaced, changed,
// resized or written.
struct EntryLook {
  bool exists = false;
  std::uint64_t id = 0;     // inode, or the file index on Windows
  std::uint32_t kind = 0;   // the mode's type and permissions, or the attributes
  std::uint64_t size = 0;
  std::int64_t written = 0;  // the time of the last write, in the system's finest unit
  bool operator==(const EntryLook&) const = default;
};
EntryLook LookAt(const std::string& path);
std::ostream& operator<<(std::ostream& out, const EntryLook& look);

}  // namespace tidy::testing
