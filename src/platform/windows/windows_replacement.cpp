#include "platform/windows/windows_replacement.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>

#include "platform/windows/wide_names.h"

namespace tidy::win {

namespace {

const ReplacementCalls kSystemCalls = {
    ::CreateFileW,      ::GetFileInformationByHandle, ::GetFileAttributesW, ::FlushFileBuffers,
    ::CloseHandle,      ::ReplaceFileW,               ::MoveFileExW,        ::DeleteFileW,
};

// A replacement between its preparation and its commit or abandonment.
struct Pending {
  std::wstring temporary;
  std::wstring target;
  bool replaces = false;  // an existing output, of `identity`
  bool link = false;      // that output is a link, replaced as itself
  FileIdentity identity;
  // The old output, held (for its attributes only, sharing everything) from
  // the preparation to the commit: a file whose name is taken away and
  // made again cannot get its number meanwhile (Wine's numbers are the
  // inode numbers, which a file system hands out again at once).
  ::HANDLE held = nullptr;
};

// The process's replacements in the making, by handle, and the last
// examination (the steps' order is checked against them).
struct Replacements {
  std::map<HANDLE, Pending> pending;
  std::wstring examined_name;
  ExaminedOutput examined;
  // The file examined, held from then on (see Pending::held) until a
  // preparation takes it over or the process ends.
  ::HANDLE examined_held = nullptr;
  unsigned long long counter = 0;
};

Replacements& State() {
  static Replacements* state = new Replacements();  // lives until the process ends
  return *state;
}

// The steps come in order (examine, prepare, commit or abandon, once each):
// a debug build stops at once where they do not, since the driver then does
// something else than it says; a release build answers with a failure.
bool InOrder(bool in_order, const char* what) {
#ifndef NDEBUG
  if (!in_order) {
    std::fprintf(stderr, "tidybytes: replacement steps out of order: %s\n", what);
    std::abort();
  }
#else
  (void)what;
#endif
  return in_order;
}

bool Missing(::DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Sets the last-error code (never 0: that would read as success) and gives
// `result`.
template <typename T>
T Fail(::DWORD code, T result) {
  ::SetLastError(code != 0 ? code : ERROR_GEN_FAILURE);
  return result;
}

// What `name` holds now: 0 with its identity and attributes, or the
// system's code. Needs no right to read the file and does not follow a final
// link; shares everything, so that it disturbs no other holder.
// With `keep`, the file stays open there (nullptr when nothing was found).
::DWORD LookAt(const std::wstring& name, FileIdentity* identity, ::DWORD* attributes,
               ::HANDLE* keep = nullptr) {
  if (keep != nullptr) *keep = nullptr;
  const ReplacementCalls& calls = TheReplacementCalls();
  const ::HANDLE file = calls.CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == kSystemInvalidHandle) {
    const ::DWORD code = ::GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;
  }
  ::BY_HANDLE_FILE_INFORMATION info{};
  const bool got = calls.GetFileInformationByHandle(file, &info) != FALSE;
  const ::DWORD code = got ? 0 : ::GetLastError();
  if (!got || keep == nullptr) calls.CloseHandle(file);
  if (!got) return code != 0 ? code : ERROR_GEN_FAILURE;
  if (keep != nullptr) *keep = file;
  identity->dwVolumeSerialNumber = static_cast<DWORD>(info.dwVolumeSerialNumber);
  identity->nFileIndexHigh = static_cast<DWORD>(info.nFileIndexHigh);
  identity->nFileIndexLow = static_cast<DWORD>(info.nFileIndexLow);
  *attributes = info.dwFileAttributes;
  return 0;
}

// The folder part of `name` (program bytes): up to its last separator, or
// the drive of "D:name"; empty for a name in the current folder.
std::string FolderOf(std::string_view name) {
  const bool long_form = name.starts_with("\\\\?\\");
  const std::size_t last = name.find_last_of(long_form ? "\\" : "\\/");
  if (last != std::string_view::npos) return std::string(name.substr(0, last + 1));
  if (name.size() >= 2 && name[1] == ':') return std::string(name.substr(0, 2));
  return {};
}

// A name no run made before: the time, the process and a count, mixed.
std::string FreshName(Replacements& state) {
  ::LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  unsigned long long mixed = static_cast<unsigned long long>(now.QuadPart) ^
                             (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                             (++state.counter * 0x9E3779B97F4A7C15ull);
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9ull;
  mixed ^= mixed >> 29;
  char hex[9] = {};
  std::snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(mixed & 0xFFFFFFFFu));
  std::string name = Wtf8FromWide(kReplacementPrefix);
  return name.append(hex).append(Wtf8FromWide(kReplacementSuffix));
}

// `name` made whole (a full path, in the long form when it needs it): the
// steps do not depend on the current folder, and Wine's ReplaceFileW takes
// only full paths.
bool MakeWhole(std::wstring* name) {
  if (name->starts_with(L"\\\\?\\")) return true;
  const ::DWORD need = ::GetFullPathNameW(name->c_str(), 0, nullptr, nullptr);
  if (need == 0) return false;
  std::wstring full(need, L'\0');
  const ::DWORD got = ::GetFullPathNameW(name->c_str(), need, full.data(), nullptr);
  if (got == 0 || got >= need) return false;
  full.resize(got);
  if (full.size() >= MAX_PATH && full.size() > 2 && full[1] == L':') {
    full.insert(0, L"\\\\?\\");
  } else if (full.size() >= MAX_PATH && full.starts_with(L"\\\\")) {
    full.replace(0, 2, L"\\\\?\\UNC\\");
  }
  *name = std::move(full);
  return true;
}

// Closes what a replacement holds of the old output.
void LetGo(Pending& pending) {
  if (pending.held == nullptr) return;
  const ::DWORD code = ::GetLastError();
  TheReplacementCalls().CloseHandle(pending.held);
  pending.held = nullptr;
  ::SetLastError(code);
}

// Removes a copy that will not take the name; what that leaves in the
// last-error code is not the caller's concern.
void Drop(const std::wstring& temporary) {
  const ::DWORD code = ::GetLastError();
  TheReplacementCalls().DeleteFileW(temporary.c_str());
  ::SetLastError(code);
}

}  // namespace

ReplacementCalls& TheReplacementCalls() {
  static ReplacementCalls calls = kSystemCalls;
  return calls;
}

const ReplacementCalls& SystemReplacementCalls() { return kSystemCalls; }

BOOL WindowsWinApi::ExamineOutput(const char* name, ExaminedOutput* examined) {
  std::wstring wide;
  if (!SystemName(name, &wide)) return kFalse;
  if (!MakeWhole(&wide)) return Fail(::GetLastError(), kFalse);
  Replacements& state = State();
  ExaminedOutput seen;
  ::DWORD attributes = 0;
  ::HANDLE held = nullptr;
  const ::DWORD code = LookAt(wide, &seen.identity, &attributes, &held);
  if (code != 0 && !Missing(code)) return Fail(code, kFalse);
  if (state.examined_held != nullptr) TheReplacementCalls().CloseHandle(state.examined_held);
  state.examined_held = held;
  seen.exists = code == 0 ? kTrue : kFalse;
  *examined = seen;
  state.examined_name = std::move(wide);
  state.examined = seen;
  ::SetLastError(0);
  return kTrue;
}

HANDLE WindowsWinApi::PrepareReplacement(const char* name, const ExaminedOutput* examined,
                                         HANDLE) {
  Replacements& state = State();
  Pending pending;
  // The hold of the examination passes to the replacement; a preparation that
  // fails lets it go.
  pending.held = std::exchange(state.examined_held, nullptr);
  struct Release {
    Pending* pending;
    ~Release() {
      if (pending != nullptr) LetGo(*pending);
    }
  } release{&pending};
  try {
    const ReplacementCalls& calls = TheReplacementCalls();
    if (!SystemName(name, &pending.target)) return INVALID_HANDLE_VALUE;
    if (!MakeWhole(&pending.target)) return Fail(::GetLastError(), INVALID_HANDLE_VALUE);
    pending.replaces = examined != nullptr && examined->exists != kFalse;
    for (const auto& [handle, other] : state.pending) {
      if (!InOrder(other.target != pending.target, "a second replacement of one output")) {
        return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
      }
    }
    if (pending.replaces) {
      if (!InOrder(state.examined_name == pending.target && state.examined.exists != kFalse &&
                       SameIdentity(state.examined.identity, examined->identity),
                   "a replacement of an output that was not examined")) {
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
      }
      pending.identity = examined->identity;
      // Held since it was examined, the file keeps its number, which a file
      // made at the name meanwhile cannot get then: the name's file and the
      // one examined are the same when their numbers are.
      ::BY_HANDLE_FILE_INFORMATION info{};
      if (pending.held == nullptr || !calls.GetFileInformationByHandle(pending.held, &info)) {
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      }
      if (!SameIdentity({static_cast<DWORD>(info.dwVolumeSerialNumber),
                         static_cast<DWORD>(info.nFileIndexHigh),
                         static_cast<DWORD>(info.nFileIndexLow)},
                        pending.identity)) {
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      }
      FileIdentity now;
      ::DWORD attributes = 0;
      const ::DWORD looked = LookAt(pending.target, &now, &attributes);
      if (Missing(looked)) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      if (looked != 0) return Fail(looked, INVALID_HANDLE_VALUE);
      if (!SameIdentity(now, pending.identity)) return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      // Left alone as the deletion of old outputs always left them:
      // read-only, hidden and system files, and folders.
      constexpr ::DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
      if ((attributes & kKept) != 0) return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      pending.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      // A program that holds the output and does not let it go is found
      // now, before the copy, not at its end.
      const ::HANDLE probe = calls.CreateFileW(
          pending.target.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
          nullptr);
      if (probe == kSystemInvalidHandle) return Fail(::GetLastError(), INVALID_HANDLE_VALUE);
      calls.CloseHandle(probe);
    } else {
      LetGo(pending);  // nothing to hold for a new output
      if (calls.GetFileAttributesW(pending.target.c_str()) != INVALID_FILE_ATTRIBUTES) {
        return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);  // appeared since it was looked for
      }
    }

    // CREATE_NEW never opens what is there, a link included.
    const std::string folder = FolderOf(name);
    for (int tries = 0; tries < 100; ++tries) {
      if (!SystemName((folder + FreshName(state)).c_str(), &pending.temporary) ||
          !MakeWhole(&pending.temporary)) {
        return Fail(::GetLastError(), INVALID_HANDLE_VALUE);
      }
      const ::HANDLE file = calls.CreateFileW(pending.temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != kSystemInvalidHandle) {
        const HANDLE ours = FromSystem(file);
        release.pending = nullptr;
        state.pending.emplace(ours, std::move(pending));
        ::SetLastError(0);
        return ours;
      }
      const ::DWORD code = ::GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        return Fail(code, INVALID_HANDLE_VALUE);
      }
    }
    return Fail(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
  }
}

BOOL WindowsWinApi::CommitReplacement(HANDLE replacement, ReplacementStep* failed) {
  *failed = ReplacementStep::kName;
  const ReplacementCalls& calls = TheReplacementCalls();
  Replacements& state = State();
  const auto found = state.pending.find(replacement);
  if (!InOrder(found != state.pending.end(), "a commit of what was not prepared")) {
    return Fail(ERROR_INVALID_HANDLE, kFalse);
  }
  Pending pending = std::move(found->second);
  state.pending.erase(found);

  // Closed first, and checked: a copy whose last bytes did not reach the
  // disk is not the whole copy, and must not take the name.
  const ::HANDLE file = ToSystem(replacement);
  const bool flushed = calls.FlushFileBuffers(file) != FALSE;
  const ::DWORD flush_code = flushed ? 0 : ::GetLastError();
  const bool closed = calls.CloseHandle(file) != FALSE;
  const ::DWORD close_code = closed ? 0 : ::GetLastError();
  if (!flushed || !closed) {
    *failed = ReplacementStep::kClose;
    const ::DWORD code = !flushed ? flush_code : close_code;
    LetGo(pending);
    Drop(pending.temporary);
    return Fail(code, kFalse);
  }

  ::BOOL moved = FALSE;
  if (pending.replaces) {
    // Only the file that was examined (and asked about) is replaced.
    FileIdentity now;
    ::DWORD attributes = 0;
    const ::DWORD code = LookAt(pending.target, &now, &attributes);
    // Let go only now, once the name is known to hold it still: the system
    // might not replace a file the run itself holds.
    LetGo(pending);
    if (Missing(code) || (code == 0 && !SameIdentity(now, pending.identity))) {
      Drop(pending.temporary);
      return Fail(ERROR_FILE_EXISTS, kFalse);
    }
    if (code != 0) {
      Drop(pending.temporary);
      return Fail(code, kFalse);
    }
    const auto rename_over = [&] {
      return calls.MoveFileExW(pending.temporary.c_str(), pending.target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    };
    moved = pending.link ? rename_over()
                         : calls.ReplaceFileW(pending.target.c_str(), pending.temporary.c_str(),
                                              nullptr, 0, nullptr, nullptr);
    // Where ReplaceFileW cannot take the names at all (Wine's, with some
    // names in the long form), nothing has happened yet: the copy takes the
    // name by a rename over the old output, with its attributes.
    const ::DWORD code_replaced = moved ? 0 : ::GetLastError();
    if (!moved && (code_replaced == ERROR_INVALID_NAME ||
                   code_replaced == ERROR_FILENAME_EXCED_RANGE ||
                   code_replaced == ERROR_CALL_NOT_IMPLEMENTED)) {
      ::SetFileAttributesW(pending.temporary.c_str(),
                           attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED));
      moved = rename_over();
    }
  } else {
    // Never over what appeared at the name meanwhile.
    moved = calls.MoveFileExW(pending.temporary.c_str(), pending.target.c_str(),
                              MOVEFILE_WRITE_THROUGH);
  }
  if (!moved) {
    ::DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS) code = ERROR_FILE_EXISTS;
    // The system moved the old output away and could not put the copy in
    // its place: the copy, whole, is all there is, and stays.
    if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) Drop(pending.temporary);
    return Fail(code, kFalse);
  }
  *failed = ReplacementStep::kNone;
  ::SetLastError(0);
  return kTrue;
}

BOOL WindowsWinApi::AbandonReplacement(HANDLE replacement) {
  Replacements& state = State();
  const auto found = state.pending.find(replacement);
  if (!InOrder(found != state.pending.end(), "an abandonment of what was not prepared")) {
    return Fail(ERROR_INVALID_HANDLE, kFalse);
  }
  Pending pending = std::move(found->second);
  state.pending.erase(found);
  LetGo(pending);
  TheReplacementCalls().CloseHandle(ToSystem(replacement));
  TheReplacementCalls().DeleteFileW(pending.temporary.c_str());
  ::SetLastError(0);
  return kTrue;
}

}  // namespace tidy::win
