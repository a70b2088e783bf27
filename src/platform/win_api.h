// The operating-system calls the program makes, in the shape of the Windows
// calls the program was designed around. One interface; the system's side of
// each target (posix/ or windows/) and test doubles (tests/support).
//
// Only the types and constants the program uses are defined here, by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tidy::win {

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using LONG = std::int32_t;
using SHORT = std::int16_t;
using BOOL = std::int32_t;
using HANDLE = std::intptr_t;

inline constexpr BOOL kFalse = 0;
inline constexpr BOOL kTrue = 1;
inline constexpr HANDLE INVALID_HANDLE_VALUE = -1;

// Standard handle selectors.
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

inline constexpr DWORD STARTF_USESTDHANDLES = 0x100;

// Access, sharing and creation.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
// A stream written as it stands (standard output, a FIFO, a terminal): there
// is nothing to replace.
inline constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Last-error codes the POSIX layer produces.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

// Console input events and key state.
inline constexpr WORD KEY_EVENT = 0x0001;
inline constexpr WORD MOUSE_EVENT = 0x0002;
inline constexpr WORD WINDOW_BUFFER_SIZE_EVENT = 0x0004;
inline constexpr WORD MENU_EVENT = 0x0008;
inline constexpr WORD FOCUS_EVENT = 0x0010;
inline constexpr DWORD RIGHT_ALT_PRESSED = 0x0001;
inline constexpr DWORD LEFT_ALT_PRESSED = 0x0002;
inline constexpr DWORD RIGHT_CTRL_PRESSED = 0x0004;
inline constexpr DWORD LEFT_CTRL_PRESSED = 0x0008;
inline constexpr DWORD SHIFT_PRESSED = 0x0010;
inline constexpr DWORD NUMLOCK_ON = 0x0020;
inline constexpr DWORD SCROLLLOCK_ON = 0x0040;
inline constexpr DWORD CAPSLOCK_ON = 0x0080;
inline constexpr DWORD ENHANCED_KEY = 0x0100;

inline constexpr DWORD ENABLE_PROCESSED_OUTPUT = 0x1;
inline constexpr DWORD ENABLE_WRAP_AT_EOL_OUTPUT = 0x2;
inline constexpr DWORD ENABLE_PROCESSED_INPUT = 0x1;
inline constexpr DWORD ENABLE_LINE_INPUT = 0x2;
inline constexpr DWORD ENABLE_ECHO_INPUT = 0x4;

struct SecurityAttributes {
  DWORD nLength = 12;
  void* lpSecurityDescriptor = nullptr;
  BOOL bInheritHandle = kFalse;
};

struct StartupInfo {
  DWORD dwFlags = 0;
  HANDLE hStdInput = INVALID_HANDLE_VALUE;
  HANDLE hStdOutput = INVALID_HANDLE_VALUE;
  HANDLE hStdError = INVALID_HANDLE_VALUE;
};

inline constexpr std::size_t MAX_PATH = 260;
// A found name of up to MAX_PATH - 1 UTF-16 units takes up to three bytes
// for each unit in the program's form of names (see WinApi).
inline constexpr std::size_t kFoundNameBytes = 3 * MAX_PATH;

struct FindData {
  DWORD dwFileAttributes = 0;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  char cFileName[kFoundNameBytes] = {};
};

// Which file an open handle is: two handles with the same three values are
// the same file (the fields of BY_HANDLE_FILE_INFORMATION that say so).
struct FileIdentity {
  DWORD dwVolumeSerialNumber = 0;
  DWORD nFileIndexHigh = 0;
  DWORD nFileIndexLow = 0;
};

inline bool SameIdentity(const FileIdentity& a, const FileIdentity& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// What an output's name held when the run looked at it: nothing, or one
// file (a link counts as itself, not as what it points to).
struct ExaminedOutput {
  BOOL exists = kFalse;
  FileIdentity identity;  // when `exists`
};

// The step of CommitReplacement that failed.
enum class ReplacementStep : DWORD {
  kNone = 0,
  kClose = 1,  // the copy could not be closed (or flushed): it may not be whole
  kName = 2,   // the copy is whole but could not be put at the name
};

struct Coord {
  SHORT X = 0;
  SHORT Y = 0;
};

struct SmallRect {
  SHORT Left = 0;
  SHORT Top = 0;
  SHORT Right = 0;
  SHORT Bottom = 0;
};

struct CharInfo {
  char AsciiChar = 0;
  char HighByte = 0;  // the upper half of the character; always 0 here
  WORD Attributes = 0;
};

struct ScreenBufferInfo {
  Coord dwSize;
  Coord dwCursorPosition;
  WORD wAttributes = 0;
  SmallRect srWindow;
  Coord dwMaximumWindowSize;
};

struct CursorInfo {
  DWORD dwSize = 0;
  BOOL bVisible = kFalse;
};

struct KeyEventRecord {
  BOOL bKeyDown = kFalse;
  WORD wRepeatCount = 1;
  WORD wVirtualKeyCode = 0;
  WORD wVirtualScanCode = 0;
  char AsciiChar = 0;
  DWORD dwControlKeyState = 0;
};

struct InputRecord {
  WORD EventType = 0;
  KeyEventRecord KeyEvent;  // meaningful when EventType is KEY_EVENT
};

// The calls, named and shaped as the program uses them. Every call that can
// fail sets the calling thread's last-error code (GetLastError) on failure and
// leaves it alone on success, except where a comment says otherwise.
//
// Names (and the command line) are the program's byte strings. On POSIX they
// are the bytes the system uses. On Windows they are the system's UTF-16 in
// WTF-8 (UTF-8 that keeps a lone surrogate too): the command line is read
// wide and every file call takes the UTF-16 name, so a name reaches the file
// system exactly as it was typed, never as a look-alike of the ANSI code page.
class WinApi {
 public:
  virtual ~WinApi() = default;

  // Process.
  virtual const char* GetCommandLineA() = 0;
  virtual HANDLE GetStdHandle(DWORD which) = 0;
  virtual void GetStartupInfoA(StartupInfo* info) = 0;
  virtual LONG CoInitialize(void* reserved) = 0;
  virtual void CoUninitialize() = 0;
  [[noreturn]] virtual void ExitProcess(UINT exit_code) = 0;
  // Loads the x87 control word where the processor has one.
  virtual void LoadFloatControlWord(WORD control_word) = 0;

  // Last-error code and error mode.
  virtual DWORD GetLastError() = 0;
  virtual void SetLastError(DWORD code) = 0;
  virtual UINT SetErrorMode(UINT mode) = 0;

  // Files.
  virtual HANDLE CreateFileA(const char* name, DWORD access, DWORD share,
                             SecurityAttributes* security, DWORD disposition,
                             DWORD flags, HANDLE template_file) = 0;
  virtual DWORD GetFileType(HANDLE file) = 0;
  virtual DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high,
                               DWORD method) = 0;
  virtual DWORD GetFileSize(HANDLE file, DWORD* size_high) = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read,
                        void* overlapped) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* buffer, DWORD count,
                         DWORD* written, void* overlapped) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  // Fails for what has no lasting identity (pipes, terminals, devices).
  virtual BOOL GetFileInformationByHandle(HANDLE file, FileIdentity* identity) = 0;
  // How many names (hard links) the open file has; 0 with the last-error
  // code set when the system cannot say.
  virtual DWORD GetFileLinkCount(HANDLE file) = 0;
  virtual DWORD GetFileAttributesA(const char* name) = 0;
  virtual HANDLE FindFirstFileA(const char* pattern, FindData* data) = 0;
  virtual BOOL FindNextFileA(HANDLE search, FindData* data) = 0;
  virtual BOOL FindClose(HANDLE search) = 0;
  virtual BOOL DeleteFileA(const char* name) = 0;

  // Replacing an output: the copy is made whole in a file of the run's own
  // and only then takes the output's name, in one step. At every moment the
  // name holds the old file whole, or the new one whole, or (for an output
  // that did not exist) nothing. `name` is the output's name as CreateFileA
  // takes it. Steps, in this order only:
  //   ExamineOutput -> PrepareReplacement -> WriteFile... -> CommitReplacement
  // with AbandonReplacement in place of the commit on any way out before it.
  //
  // Looks at what `name` holds now, without opening it for data and without
  // following a final link. TRUE with examined->exists FALSE when nothing is
  // there (ERROR_FILE_NOT_FOUND/ERROR_PATH_NOT_FOUND are no failure here);
  // FALSE with the last-error code when the name cannot be looked at.
  virtual BOOL ExamineOutput(const char* name, ExaminedOutput* examined) = 0;
  // Makes the file the copy goes into: in the output's directory, reached
  // by no other name (or by a fresh name of its own where the system needs
  // one), open for writing at offset 0, a disk file to GetFileType. With
  // examined->exists it is to replace that file: the file must still be at
  // the name, may be replaced by the caller (not read-only, not held by
  // another run or program, not immutable), and the new file has its rights
  // already (mode, owner, ACL, attributes, flags, label), else FALSE.
  // Without, the name must still be free; the new file gets the rights a new
  // output gets (POSIX: the read/write bits of `like`, a file open for
  // reading, less the umask; INVALID_HANDLE_VALUE: as a new file).
  // Failures (INVALID_HANDLE_VALUE and the last-error code), nothing made:
  //   ERROR_FILE_EXISTS        the name holds something else than examined
  //                            (a file that appeared, another file)
  //   ERROR_ACCESS_DENIED      the old output may not be replaced, or a
  //                            right of it cannot be given to the new file
  //   ERROR_SHARING_VIOLATION  another run or program holds the old output
  //   ERROR_PATH_NOT_FOUND     the directory is gone
  //   ERROR_NOT_ENOUGH_MEMORY, ERROR_TOO_MANY_OPEN_FILES, or the system's code
  virtual HANDLE PrepareReplacement(const char* name, const ExaminedOutput* examined,
                                    HANDLE like) = 0;
  // Closes the copy (a close that fails is a copy that may not be whole),
  // then puts it at the name in one step, if the name still holds the
  // examined file (or is still free); otherwise what is at the name stays
  // exactly as it is. The handle is gone after the call whatever happened,
  // and on failure nothing of the copy is left. FALSE with the last-error
  // code and *failed at the step: kClose (the system's code of the close),
  // kName (ERROR_FILE_EXISTS when the name holds something else; else the
  // system's code of the renaming).
  virtual BOOL CommitReplacement(HANDLE replacement, ReplacementStep* failed) = 0;
  // Closes the copy and removes it; the name is not touched. Used on every
  // way out before the commit. FALSE only for a handle that is no
  // replacement (ERROR_INVALID_HANDLE); the copy is gone either way.
  virtual BOOL AbandonReplacement(HANDLE replacement) = 0;

  // Console.
  virtual BOOL GetConsoleMode(HANDLE console, DWORD* mode) = 0;
  virtual BOOL SetConsoleMode(HANDLE console, DWORD mode) = 0;
  virtual BOOL GetConsoleScreenBufferInfo(HANDLE console,
                                          ScreenBufferInfo* info) = 0;
  virtual BOOL WriteConsoleOutputA(HANDLE console, const CharInfo* cells,
                                   Coord size, Coord origin,
                                   SmallRect* region) = 0;
  virtual BOOL ScrollConsoleScreenBufferA(HANDLE console,
                                          const SmallRect* scroll,
                                          const SmallRect* clip, Coord dest,
                                          const CharInfo* fill) = 0;
  virtual BOOL SetConsoleCursorPosition(HANDLE console, Coord position) = 0;
  virtual BOOL GetConsoleCursorInfo(HANDLE console, CursorInfo* info) = 0;
  virtual BOOL SetConsoleCursorInfo(HANDLE console, const CursorInfo* info) = 0;
  virtual BOOL ReadConsoleInputA(HANDLE console, InputRecord* records,
                                 DWORD length, DWORD* read) = 0;
  // Puts back what the program changed on the terminal (modes, cursor
  // visibility, colours); a no-op where nothing was changed.
  virtual void RestoreConsole() = 0;

  // Text.
  // `name` as a message shows it: on Windows in the console's output code
  // page, each character it cannot show as "?"; elsewhere as it is.
  virtual std::string ShownText(std::string_view name) { return std::string(name); }
  // Text of the command line that is data, not a name (the replacement
  // text): on Windows the bytes of the ANSI code page, as programs there
  // have always been given, each character it cannot hold as "?";
  // elsewhere as it is.
  virtual std::string DataText(std::string_view text) { return std::string(text); }
};

// The system's own layer: the one side of this target (posix/ or windows/)
// defines it.
WinApi& SystemWinApi();
// The calls in force. The program uses the system's layer; tests install doubles.
WinApi& Sys();
// Installs `api` (nullptr: back to the system's layer); returns the previous one.
WinApi* SetSys(WinApi* api);

}  // namespace tidy::win
