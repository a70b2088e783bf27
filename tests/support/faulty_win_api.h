// A WinApi double that makes chosen calls fail on demand and counts calls.
//
//   FaultyWinApi faults;                 // stacks on the calls in force and installs itself
//   faults.Fail("ReadFile", 2, 112);     // the 2nd ReadFile from now fails with 112
//   faults.Fail("CreateFileA", 0, 5);    // every CreateFileA from now fails with 5
//   faults.Fail("CloseHandle", 1, 6, FaultyWinApi::kAfterCall);  // runs, then reports 6
//   faults.LimitWrite(100);              // each WriteFile passes at most 100 bytes on
//   faults.LimitReads({7, 1});           // ReadFile gives at most 7, 1, 7, 1, ... bytes
//   faults.ReportSize(0);                // GetFileSize says 0, whatever the file holds
//   faults.Calls("ReadFile");            // ReadFile calls seen since the double was made
//
// A refused call (kRefuse) never reaches the layer below: it sets the last-error
// code and returns the call's failure value (INVALID_HANDLE_VALUE, FALSE,
// INVALID_FILE_SIZE, ...) with any count it reports set to 0. A refused
// CommitReplacement abandons the copy below and reports the step
// `commit_step` (kName unless set); a refused AbandonReplacement still
// abandons it, so that nothing is left. A kAfterCall
// fault lets the call run and then sets the code, as a call that succeeds but
// leaves a last-error code behind. A code of 0 makes a refusal without a code.
//
// Calls that can fail on demand: the file calls (CreateFileA, GetFileType,
// SetFilePointer, GetFileSize, ReadFile, WriteFile, CloseHandle,
// GetFileInformationByHandle,
// GetFileAttributesA, FindFirstFileA, FindNextFileA, FindClose, DeleteFileA,
// ExamineOutput, PrepareReplacement, CommitReplacement, AbandonReplacement),
// the console calls and GetStdHandle. Fail() with any other name fails the test.
// The destructor puts back the calls that were in force before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/forwarding_win_api.h"

namespace tidy::testing {

class FaultyWinApi : public ForwardingWinApi {
 public:
  enum Kind { kRefuse, kAfterCall };

  explicit FaultyWinApi(WinApi* inner = &Sys());
  ~FaultyWinApi() override;
  FaultyWinApi(const FaultyWinApi&) = delete;
  FaultyWinApi& operator=(const FaultyWinApi&) = delete;

  // The `occurrence`-th call of `call` from now (1 = the next one; 0 = every
  // one from now on) fails with `last_error`.
  void Fail(std::string_view call, int occurrence, DWORD last_error, Kind kind = kRefuse);
  // Each WriteFile hands at most `max_bytes` to the layer below and reports
  // what that took, as a system that accepts only part of a buffer.
  void LimitWrite(std::size_t max_bytes) { write_limit_ = max_bytes; }
  // The reads from now on hand at most these counts to the layer below, in
  // turn and over again: a file system that answers short reads (FUSE, /proc).
  void LimitReads(std::vector<std::size_t> max_bytes) {
    read_limits_ = std::move(max_bytes);
    next_read_limit_ = 0;
  }
  // The step a refused CommitReplacement reports.
  void CommitFailsAt(ReplacementStep step) { commit_step_ = step; }
  // GetFileSize reports `size` for every file (its call still runs below).
  void ReportSize(std::uint64_t size) { reported_size_ = size; }
  // The byte counts of the WriteFile calls that succeeded, in order.
  const std::vector<std::size_t>& WriteSizes() const { return write_sizes_; }
  // Drops every fault and every limit; the counts stay.
  void Clear();
  // How many times `call` reached this double (failed or not).
  int Calls(std::string_view call) const;

  HANDLE GetStdHandle(DWORD which) override;
  HANDLE CreateFileA(const char* name, DWORD access, DWORD share, SecurityAttributes* security,
                     DWORD disposition, DWORD flags, HANDLE template_file) override;
  DWORD GetFileType(HANDLE file) override;
  DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) override;
  DWORD GetFileSize(HANDLE file, DWORD* size_high) override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped) override;
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                 void* overlapped) override;
  BOOL CloseHandle(HANDLE object) override;
  BOOL GetFileInformationByHandle(HANDLE file, FileIdentity* identity) override;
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
  BOOL GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) override;
  BOOL WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size, Coord origin,
                           SmallRect* region) override;
  BOOL ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll, const SmallRect* clip,
                                  Coord dest, const CharInfo* fill) override;
  BOOL SetConsoleCursorPosition(HANDLE console, Coord position) override;
  BOOL GetConsoleCursorInfo(HANDLE console, CursorInfo* info) override;
  BOOL SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) override;
  BOOL ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                         DWORD* read) override;

 private:
  struct Fault {
    std::string call;
    int first_call;  // the call count at which it fires
    bool every;      // and at every later one
    DWORD code;
    Kind kind;
  };
  // Counts the call; the fault that applies to it, if any.
  const Fault* Check(const char* call);
  template <typename Result, typename Run>
  Result Guard(const char* call, Result failure, Run&& run);

  std::map<std::string, int, std::less<>> calls_;
  std::vector<Fault> faults_;
  std::size_t write_limit_ = SIZE_MAX;
  std::vector<std::size_t> read_limits_;
  std::size_t next_read_limit_ = 0;
  std::uint64_t reported_size_ = UINT64_MAX;  // UINT64_MAX: the real size
  std::vector<std::size_t> write_sizes_;
  ReplacementStep commit_step_ = ReplacementStep::kName;
  WinApi* previous_;
};

}  // namespace tidy::testing
