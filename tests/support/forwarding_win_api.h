// A WinApi that passes every call to another one. Test doubles derive from it
// and override only the calls they change, so doubles can be stacked.
#pragma once

#include "platform/win_api.h"

namespace tidy::testing {

using namespace tidy::win;

// Each call goes down one layer with its arguments and result unchanged, until a layer answers it
// itself. A derived double that overrides nothing is therefore invisible to the caller. A call
// added to WinApi needs a forward here as well, or the doubles would stay abstract or stop at the
// base class's own version.
class ForwardingWinApi : public WinApi {
 public:
  // Keeps the pointer without owning or checking it: `inner` must not be null and must outlive
  // this object.
  explicit ForwardingWinApi(WinApi* inner) : inner_(inner) {}
  // Calls made through the result skip the overrides of this layer; below a FaultyWinApi they are
  // neither counted nor made to fail there.
  WinApi* Inner() const { return inner_; }

  // clang-format off
  const char* GetCommandLineA() override { return inner_->GetCommandLineA(); }
  HANDLE GetStdHandle(DWORD which) override { return inner_->GetStdHandle(which); }
  void GetStartupInfoA(StartupInfo* info) override { inner_->GetStartupInfoA(info); }
  LONG CoInitialize(void* reserved) override { return inner_->CoInitialize(reserved); }
  void CoUninitialize() override { inner_->CoUninitialize(); }
  // The builtin tells the compiler that control doesn't come back, as [[noreturn]] promises. An
  // inner layer that returned normally would be undefined behaviour, so a double that stands in
  // for the exit has to leave another way, such as by throwing.
  [[noreturn]] void ExitProcess(UINT exit_code) override { inner_->ExitProcess(exit_code); __builtin_unreachable(); }
  void LoadFloatControlWord(WORD control_word) override { inner_->LoadFloatControlWord(control_word); }
  DWORD GetLastError() override { return inner_->GetLastError(); }
  // Goes down the same chain as GetLastError, so a code set by an upper double is read back from
  // the same place as one set by a call below. A double that keeps its own code has to override
  // both.
  void SetLastError(DWORD code) override { inner_->SetLastError(code); }
  UINT SetErrorMode(UINT mode) override { return inner_->SetErrorMode(mode); }
  // The handle comes from a lower layer and means something only there. A double that hands out
  // handles of its own must also override the calls that take them, from ReadFile to CloseHandle.
  HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes* security, DWORD disposition, DWORD flags, HANDLE template_file) override { return inner_->CreateFileA(name, access, share, security, disposition, flags, template_file); }
  DWORD GetFileType(HANDLE file) override { return inner_->GetFileType(file); }
  DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) override { return inner_->SetFilePointer(file, distance, distance_high, method); }
  DWORD GetFileSize(HANDLE file, DWORD* size_high) override { return inner_->GetFileSize(file, size_high); }
  BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped) override { return inner_->ReadFile(file, buffer, count, read, overlapped); }
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped) override { return inner_->WriteFile(file, buffer, count, written, overlapped); }
  BOOL CloseHandle(HANDLE object) override { return inner_->CloseHandle(object); }
  BOOL GetFileInformationByHandle(HANDLE file, FileIdentity* identity) override { return inner_->GetFileInformationByHandle(file, identity); }
  // FaultyWinApi doesn't override this one, so it passes through there without being counted and
  // Fail rejects its name.
  DWORD GetFileLinkCount(HANDLE file) override { return inner_->GetFileLinkCount(file); }
  DWORD GetFileAttributesA(const char* name) override { return inner_->GetFileAttributesA(name); }
  // The search handle returned here goes to FindNextFileA and FindClose, so a double that invents
  // a listing has to replace the three together.
  HANDLE FindFirstFileA(const char* pattern, FindData* data) override { return inner_->FindFirstFileA(pattern, data); }
  BOOL FindNextFileA(HANDLE search, FindData* data) override { return inner_->FindNextFileA(search, data); }
  BOOL FindClose(HANDLE search) override { return inner_->FindClose(search); }
  BOOL DeleteFileA(const char* name) override { return inner_->DeleteFileA(name); }
  BOOL ExamineOutput(const char* name, ExaminedOutput* examined) override { return inner_->ExamineOutput(name, examined); }
  // Starts a sequence that ends in CommitReplacement or AbandonReplacement with the handle
  // returned here; a double that changes one of them must still see that the copy doesn't stay
  // behind.
  HANDLE PrepareReplacement(const char* name, const ExaminedOutput* examined, HANDLE like) override { return inner_->PrepareReplacement(name, examined, like); }
  BOOL CommitReplacement(HANDLE replacement, ReplacementStep* failed) override { return inner_->CommitReplacement(replacement, failed); }
  BOOL AbandonReplacement(HANDLE replacement) override { return inner_->AbandonReplacement(replacement); }
  BOOL GetConsoleMode(HANDLE console, DWORD* mode) override { return inner_->GetConsoleMode(console, mode); }
  BOOL SetConsoleMode(HANDLE console, DWORD mode) override { return inner_->SetConsoleMode(console, mode); }
  BOOL GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) override { return inner_->GetConsoleScreenBufferInfo(console, info); }
  BOOL WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size, Coord origin, SmallRect* region) override { return inner_->WriteConsoleOutputA(console, cells, size, origin, region); }
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll, const SmallRect* clip, Coord dest, const CharInfo* fill) override { return inner_->ScrollConsoleScreenBufferA(console, scroll, clip, dest, fill); }
  BOOL SetConsoleCursorPosition(HANDLE console, Coord position) override { return inner_->SetConsoleCursorPosition(console, position); }
  BOOL GetConsoleCursorInfo(HANDLE console, CursorInfo* info) override { return inner_->GetConsoleCursorInfo(console, info); }
  BOOL SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) override { return inner_->SetConsoleCursorInfo(console, info); }
  BOOL ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length, DWORD* read) override { return inner_->ReadConsoleInputA(console, records, length, read); }
  void RestoreConsole() override { inner_->RestoreConsole(); }
  std::string ShownText(std::string_view name) override { return inner_->ShownText(name); }
  std::string DataText(std::string_view text) override { return inner_->DataText(text); }
  // clang-format on

 protected:
  // Overrides in derived doubles reach the real call through this pointer. Calling their own
  // method of the same name instead would enter the override again and not end.
  WinApi* inner_;
};

}  // namespace tidy::testing
