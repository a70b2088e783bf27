// The calls of win_api.h on Windows: each forwards to the system function of
// the same name (kernel32, ole32 for COM), converting our own records to the
// system's where the layouts differ. The system's answers pass unchanged.
//
// The implementation is split by area: windows_process.cpp (command line,
// handles, per-thread slots, exit, last-error), windows_files.cpp and
// windows_console.cpp. Only those files see <windows.h>.
#pragma once

#include <memory>
#include <string>

#include "platform/win_api.h"

namespace tidy::win {

class WindowsWinApi;
// The process's one Windows layer (what Sys() gives unless a test replaced it).
WindowsWinApi& TheWindowsWinApi();

class WindowsWinApi final : public WinApi {
 public:
  WindowsWinApi();
  ~WindowsWinApi() override;
  WindowsWinApi(const WindowsWinApi&) = delete;
  WindowsWinApi& operator=(const WindowsWinApi&) = delete;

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
  // windows_replacement.cpp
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
  // Puts back the console modes and the cursor shape this layer changed,
  // each as it was before the first change.
  void RestoreConsole() override;

  std::string ShownText(std::string_view name) override;
  std::string DataText(std::string_view text) override;

  // What the console side remembers to put back; complete only in
  // windows_console.cpp.
  struct ConsoleState;
  struct ConsoleStateDeleter {
    void operator()(ConsoleState* state) const;
  };
  static ConsoleState* MakeConsoleState();

 private:
  std::unique_ptr<ConsoleState, ConsoleStateDeleter> console_;
  // The command line in the program's form, read once.
  std::string command_line_;
  bool command_line_read_ = false;
};

}  // namespace tidy::win
