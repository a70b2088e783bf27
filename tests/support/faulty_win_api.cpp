/*
 * Counts the system calls that pass through it and, where a test asks, makes one fail, leave an
 * error code behind or move fewer bytes. The usual override hands Guard a name, a failure value
 * and a lambda that forwards to inner_; Guard asks Check, which counts the call and looks for a
 * matching fault. CommitReplacement and AbandonReplacement ask Check themselves, because a refusal
 * there still has to reach the layer below. Faults are stored as absolute call counts, so they
 * depend on counts that run on for the life of the object.
 */
#include "support/faulty_win_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace tidy::testing {

namespace {
// Each name must match, letter for letter, the string its override passes to Guard or Check; a
// name listed here without such an override would be accepted by Fail and then never fire. The
// array size has to grow with the list.
constexpr std::array<std::string_view, 27> kFaultableCalls = {
    "GetStdHandle",       "CreateFileA",
    "GetFileType",        "SetFilePointer",
    "GetFileSize",        "ReadFile",
    "WriteFile",          "CloseHandle",
    "GetFileInformationByHandle",
    "GetFileAttributesA", "FindFirstFileA",
    "FindNextFileA",      "FindClose",
    "DeleteFileA",        "ExamineOutput",
    "PrepareReplacement", "CommitReplacement",
    "AbandonReplacement", "GetConsoleMode",
    "SetConsoleMode",     "GetConsoleScreenBufferInfo",
    "WriteConsoleOutputA", "ScrollConsoleScreenBufferA",
    "SetConsoleCursorPosition", "GetConsoleCursorInfo",
    "SetConsoleCursorInfo", "ReadConsoleInputA"};
}  // namespace

// previous_ is the last member declared, so the counts, faults and limits are already initialised
// when SetSys makes this object reachable. It is kept apart from inner_, as a caller may pass an
// inner layer other than the one in force.
FaultyWinApi::FaultyWinApi(WinApi* inner) : ForwardingWinApi(inner), previous_(SetSys(this)) {}

// Stacked doubles must go in the reverse order of their making; otherwise a pointer to a double
// already destroyed would be put back in force.
FaultyWinApi::~FaultyWinApi() { SetSys(previous_); }

// An unknown name is reported as a test failure and stores no fault, so a misspelt call can't pass
// unnoticed.
void FaultyWinApi::Fail(std::string_view call, int occurrence, DWORD last_error, Kind kind) {
  if (std::find(kFaultableCalls.begin(), kFaultableCalls.end(), call) == kFaultableCalls.end()) {
    ADD_FAILURE() << "FaultyWinApi cannot make " << call << " fail";
    return;
  }
  // Turns "from now" into an absolute count: after 3 calls, occurrence 2 gives first_call 5, and
  // occurrence 0 gives first_call 4 with `every` set.
  const int seen = Calls(call);
  faults_.push_back(Fault{std::string(call), seen + std::max(occurrence, 1), occurrence == 0,
                          last_error, kind});
}

// SIZE_MAX and UINT64_MAX stand for "no limit" and "real size". The step set by CommitFailsAt and
// the recorded write sizes stay too.
void FaultyWinApi::Clear() {
  faults_.clear();
  write_limit_ = SIZE_MAX;
  read_limits_.clear();
  reported_size_ = UINT64_MAX;
}

// Looks the name up without adding an entry; a call not seen yet, or one this class doesn't
// override, gives 0.
int FaultyWinApi::Calls(std::string_view call) const {
  const auto found = calls_.find(call);
  return found == calls_.end() ? 0 : found->second;
}

// Counts before it compares, so the first call is number 1 and refused calls count as well. If
// several faults match, the one added first wins. The pointer leads into faults_ and holds only
// until Fail or Clear changes that vector.
const FaultyWinApi::Fault* FaultyWinApi::Check(const char* call) {
  const int count = ++calls_[call];
  for (const Fault& fault : faults_) {
    if (fault.call == call &&
        (fault.every ? count >= fault.first_call : count == fault.first_call)) {
      return &fault;
    }
  }
  return nullptr;
}

// Result is deduced from the failure value, and what `run` returns is converted to it. `run` is
// invoked at most once, and not at all on a refusal.
template <typename Result, typename Run>
Result FaultyWinApi::Guard(const char* call, Result failure, Run&& run) {
  const Fault* fault = Check(call);
  if (fault == nullptr) return run();
  if (fault->kind == kAfterCall) {
    // The call has to run before the code is set, or a code it sets itself would replace the one
    // asked for.
    Result value = run();
    SetLastError(fault->code);
    return value;
  }
  SetLastError(fault->code);
  return failure;
}

// A refusal gives INVALID_HANDLE_VALUE, not the null handle that Windows uses for a process
// without that standard handle.
HANDLE FaultyWinApi::GetStdHandle(DWORD which) {
  return Guard("GetStdHandle", INVALID_HANDLE_VALUE, [&] { return inner_->GetStdHandle(which); });
}

HANDLE FaultyWinApi::CreateFileA(const char* name, DWORD access, DWORD share,
                                 SecurityAttributes* security, DWORD disposition, DWORD flags,
                                 HANDLE template_file) {
  return Guard("CreateFileA", INVALID_HANDLE_VALUE, [&] {
    return inner_->CreateFileA(name, access, share, security, disposition, flags, template_file);
  });
}

// FILE_TYPE_UNKNOWN can also be a genuine answer, so a caller tells a refusal from it only by the
// last-error code.
DWORD FaultyWinApi::GetFileType(HANDLE file) {
  return Guard("GetFileType", FILE_TYPE_UNKNOWN, [&] { return inner_->GetFileType(file); });
}

// On a refusal the file position below doesn't move and *distance_high keeps what the caller put
// there.
DWORD FaultyWinApi::SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                                   DWORD method) {
  return Guard("SetFilePointer", INVALID_SET_FILE_POINTER, [&] {
    return inner_->SetFilePointer(file, distance, distance_high, method);
  });
}

DWORD FaultyWinApi::GetFileSize(HANDLE file, DWORD* size_high) {
  // The call below runs first and its answer is then replaced. A reported size of 0x140000000 (5
  // GiB) gives 1 in *size_high and 0x40000000 as the result; with a null size_high only the low
  // half is given.
  return Guard("GetFileSize", INVALID_FILE_SIZE, [&] {
    const DWORD low = inner_->GetFileSize(file, size_high);
    if (reported_size_ == UINT64_MAX) return low;
    if (size_high != nullptr) *size_high = static_cast<DWORD>(reported_size_ >> 32);
    return static_cast<DWORD>(reported_size_ & 0xFFFFFFFFu);
  });
}

BOOL FaultyWinApi::GetFileInformationByHandle(HANDLE file, FileIdentity* identity) {
  return Guard("GetFileInformationByHandle", kFalse,
               [&] { return inner_->GetFileInformationByHandle(file, identity); });
}

BOOL FaultyWinApi::ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read,
                            void* overlapped) {
  *read = 0;
  // With limits {7, 1} and a count of 4096, successive reads ask for 7, 1, 7 bytes; a count of 5
  // at the first turn stays 5. A turn is used up even when the read is then refused.
  DWORD passed = count;
  if (!read_limits_.empty()) {
    const std::size_t limit = read_limits_[next_read_limit_++ % read_limits_.size()];
    passed = static_cast<DWORD>(std::min<std::size_t>(count, limit));
  }
  return Guard("ReadFile", kFalse,
               [&] { return inner_->ReadFile(file, buffer, passed, read, overlapped); });
}

BOOL FaultyWinApi::WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written,
                             void* overlapped) {
  *written = 0;
  // The minimum is taken as size_t before the cast, so a limit too large for a DWORD can't be cut
  // down to a small one.
  const auto passed = static_cast<DWORD>(std::min<std::size_t>(count, write_limit_));
  return Guard("WriteFile", kFalse, [&] {
    const BOOL done = inner_->WriteFile(file, buffer, passed, written, overlapped);
    // Records what the layer below took, not what was asked: 250 bytes under a limit of 100 show
    // as 100, 100, 50 if the caller writes on until done. Refused writes leave no entry.
    if (done) write_sizes_.push_back(*written);
    return done;
  });
}

// A refused close leaves the handle open below; kAfterCall closes it and only leaves the code.
BOOL FaultyWinApi::CloseHandle(HANDLE object) {
  return Guard("CloseHandle", kFalse, [&] { return inner_->CloseHandle(object); });
}

DWORD FaultyWinApi::GetFileAttributesA(const char* name) {
  return Guard("GetFileAttributesA", INVALID_FILE_ATTRIBUTES,
               [&] { return inner_->GetFileAttributesA(name); });
}

HANDLE FaultyWinApi::FindFirstFileA(const char* pattern, FindData* data) {
  return Guard("FindFirstFileA", INVALID_HANDLE_VALUE,
               [&] { return inner_->FindFirstFileA(pattern, data); });
}

// Windows also ends a listing with FALSE, with the code ERROR_NO_MORE_FILES (18), so the code
// chosen decides whether a fault looks like the end or like an error.
BOOL FaultyWinApi::FindNextFileA(HANDLE search, FindData* data) {
  return Guard("FindNextFileA", kFalse, [&] { return inner_->FindNextFileA(search, data); });
}

BOOL FaultyWinApi::FindClose(HANDLE search) {
  return Guard("FindClose", kFalse, [&] { return inner_->FindClose(search); });
}

BOOL FaultyWinApi::DeleteFileA(const char* name) {
  return Guard("DeleteFileA", kFalse, [&] { return inner_->DeleteFileA(name); });
}

BOOL FaultyWinApi::ExamineOutput(const char* name, ExaminedOutput* examined) {
  return Guard("ExamineOutput", kFalse, [&] { return inner_->ExamineOutput(name, examined); });
}

// A refusal makes no copy below, so there is nothing to commit or abandon afterwards.
HANDLE FaultyWinApi::PrepareReplacement(const char* name, const ExaminedOutput* examined,
                                        HANDLE like) {
  return Guard("PrepareReplacement", INVALID_HANDLE_VALUE,
               [&] { return inner_->PrepareReplacement(name, examined, like); });
}

// Guard doesn't fit here, since a refusal must also get rid of the copy and fill in *failed. The
// abandon goes straight to inner_, so it isn't counted as an AbandonReplacement and can't meet a
// fault set for one.
BOOL FaultyWinApi::CommitReplacement(HANDLE replacement, ReplacementStep* failed) {
  const Fault* fault = Check("CommitReplacement");
  if (fault == nullptr) return inner_->CommitReplacement(replacement, failed);
  if (fault->kind == kAfterCall) {
    const BOOL done = inner_->CommitReplacement(replacement, failed);
    SetLastError(fault->code);
    return done;
  }
  // The copy goes, as a commit that failed leaves nothing of it.
  inner_->AbandonReplacement(replacement);
  *failed = commit_step_;
  // Set after the abandon, which might otherwise leave its own code in place of this one.
  SetLastError(fault->code);
  return kFalse;
}

// The layer below is called before the fault is looked at, so the copy is given up in either case
// and only the reported result changes.
BOOL FaultyWinApi::AbandonReplacement(HANDLE replacement) {
  const Fault* fault = Check("AbandonReplacement");
  const BOOL done = inner_->AbandonReplacement(replacement);
  if (fault == nullptr) return done;
  SetLastError(fault->code);
  return kFalse;
}

// Programs often use this call to find out whether a handle is a console, so a refusal can make a
// console look like a file or pipe.
BOOL FaultyWinApi::GetConsoleMode(HANDLE console, DWORD* mode) {
  return Guard("GetConsoleMode", kFalse, [&] { return inner_->GetConsoleMode(console, mode); });
}

BOOL FaultyWinApi::SetConsoleMode(HANDLE console, DWORD mode) {
  return Guard("SetConsoleMode", kFalse, [&] { return inner_->SetConsoleMode(console, mode); });
}

BOOL FaultyWinApi::GetConsoleScreenBufferInfo(HANDLE console, ScreenBufferInfo* info) {
  return Guard("GetConsoleScreenBufferInfo", kFalse,
               [&] { return inner_->GetConsoleScreenBufferInfo(console, info); });
}

BOOL FaultyWinApi::WriteConsoleOutputA(HANDLE console, const CharInfo* cells, Coord size,
                                       Coord origin, SmallRect* region) {
  return Guard("WriteConsoleOutputA", kFalse, [&] {
    return inner_->WriteConsoleOutputA(console, cells, size, origin, region);
  });
}

BOOL FaultyWinApi::ScrollConsoleScreenBufferA(HANDLE console, const SmallRect* scroll,
                                              const SmallRect* clip, Coord dest,
                                              const CharInfo* fill) {
  return Guard("ScrollConsoleScreenBufferA", kFalse, [&] {
    return inner_->ScrollConsoleScreenBufferA(console, scroll, clip, dest, fill);
  });
}

BOOL FaultyWinApi::SetConsoleCursorPosition(HANDLE console, Coord position) {
  return Guard("SetConsoleCursorPosition", kFalse,
               [&] { return inner_->SetConsoleCursorPosition(console, position); });
}

BOOL FaultyWinApi::GetConsoleCursorInfo(HANDLE console, CursorInfo* info) {
  return Guard("GetConsoleCursorInfo", kFalse,
               [&] { return inner_->GetConsoleCursorInfo(console, info); });
}

BOOL FaultyWinApi::SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) {
  return Guard("SetConsoleCursorInfo", kFalse,
               [&] { return inner_->SetConsoleCursorInfo(console, info); });
}

// The count is zeroed ahead of Guard, so a refused read reports no records, whatever the caller's
// variable held.
BOOL FaultyWinApi::ReadConsoleInputA(HANDLE console, InputRecord* records, DWORD length,
                                     DWORD* read) {
  *read = 0;
  return Guard("ReadConsoleInputA", kFalse,
               [&] { return inner_->ReadConsoleInputA(console, records, length, read); });
}

}  // namespace tidy::testing
