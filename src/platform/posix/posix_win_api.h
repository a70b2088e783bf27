// The calls of win_api.h on Linux. The implementation is split by area:
// posix_process.cpp (command line, standard handles, per-thread slots, exit,
// last-error), posix_files.cpp (files, attributes, search, deletion, and the
// calls that replace an output, which posix_replacement.cpp carries out) and
// posix_console.cpp (the terminal as a console). Each area keeps its own state
// behind an opaque pointer so the areas stay independent.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win_api.h"

namespace tidy::win {

// Sets the calling thread's last-error code from an errno value. `path`, when
// given, tells ENOENT for a missing file (2) from a missing directory (3).
void SetLastErrorFromErrno(int error, const char* path = nullptr);
// The last-error code an errno value maps to (ENOENT gives 2).
DWORD LastErrorFromErrno(int error);

// Rebuilds the command line from argv: argv[0] (in double quotes when it holds
// a byte of 0x20 or less), then one space and the bytes of each argument.
std::string BuildCommandLine(int argc, const char* const* argv);

class PosixWinApi;
// The process's one POSIX layer (what Sys() gives unless a test replaced it).
PosixWinApi& ThePosixWinApi();

class PosixWinApi final : public WinApi {
 public:
  PosixWinApi();
  ~PosixWinApi() override;
  PosixWinApi(const PosixWinApi&) = delete;
  PosixWinApi& operator=(const PosixWinApi&) = delete;

  // Called once by main() before anything asks for the command line.
  void SetArguments(int argc, const char* const* argv);

  const char* GetCommandLineA() override;
  HANDLE GetStdHandle(DWORD which) override;
  void GetStartupInfoA(StartupInfo* info) override;
  LONG CoInitialize(void* reserved) override;
  void CoUninitialize() override;
  [[noreturn]] void ExitProcess(UINT exit_code) override;
  void LoadFloatControlWord(WORD control_word) override;

  DWORD GetLastError() override;
  void SetLastError(DWORD code) override;
  UINT SetErrorMode(UINT mode) override;

  HANDLE CreateFileA(const char* name, DWORD access, DWORD share,
                     SecurityAttributes* security, DWORD disposition,
                     DWORD flags, HANDLE template_file) override;
  DWORD GetFileType(HANDLE file) override;
  DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                       DWORD method) override;
  DWORD GetFileSize(HANDLE file, DWORD* size_high) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read,
                void* overlapped) override;
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                 void* overlapped) override;
  BOOL CloseHandle(HANDLE object) override;
  BOOL GetFileInformationByHandle(HANDLE file, FileIdentity* identity) override;
  DWORD GetFileLinkCount(HANDLE file) override;
  DWORD GetFileAttributesA(const char* name) override;
  HANDLE FindFirstFileA(const char* pattern, FindData* data) override;
  BOOL FindNextFileA(HANDLE search, FindData* data) override;
  BOOL FindClose(HANDLE search) override;
  BOOL DeleteFileA(const char* name) override;
  BOOL ExamineOutput(const char* name, ExaminedOutput* examined) override;
  HANDLE PrepareReplacement(const char* name, const ExaminedOutput* examined,
                            HANDLE like) override;
  BOOL CommitReplacement(HANDLE replacement, ReplacementStep* failed) override;
  BOOL AbandonReplacement(HANDLE replacement) override;

  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override;
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override;
  BOOL GetConsoleScreenBufferInfo(HANDLE console,
                                  ScreenBufferInfo* info) override;
  BOOL WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size,
                           Coord origin, SmallRect* region) override;
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                  const SmallRect* clip, Coord dest,
                                  const CharInfo* fill) override;
  BOOL SetConsoleCursorPosition(HANDLE console, Coord position) override;
  BOOL GetConsoleCursorInfo(HANDLE console, CursorInfo* info) override;
  BOOL SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) override;
  BOOL ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                         DWORD* read) override;
  void RestoreConsole() override;

  // Each area's state is complete only in its own file, so each area also
  // provides the functions that make and free it.
  struct FileState;     // posix_files.cpp
  struct ConsoleState;  // posix_console.cpp
  struct FileStateDeleter {
    void operator()(FileState* state) const;
  };
  struct ConsoleStateDeleter {
    void operator()(ConsoleState* state) const;
  };
  static FileState* MakeFileState();
  static ConsoleState* MakeConsoleState();

 private:
  // The console side answers for "CONIN$" and "CONOUT$" and for closing
  // their handles.
  static bool IsConsoleName(const char* name);
  HANDLE OpenConsole(const char* name);
  bool CloseConsole(HANDLE handle);
  // The file side hands out one of the process's own descriptors ("-", a
  // link into the descriptor table) as it stands.
  HANDLE HandOutDescriptor(int fd);

  std::string command_line_;
  UINT error_mode_ = 0;
  std::unique_ptr<FileState, FileStateDeleter> files_;
  std::unique_ptr<ConsoleState, ConsoleStateDeleter> console_;
};

}  // namespace tidy::win
