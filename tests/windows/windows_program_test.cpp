// tidybytes.exe started the way cmd.exe starts it: CreateProcess with one
// command line, standard output through a pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "support/windows/windows_support.h"

namespace {

using tidy::testing::ExistsWide;
using tidy::testing::ProgramFolder;
using tidy::testing::ReadWide;
using tidy::testing::Wide;
using tidy::testing::WriteWide;
using tidy::testing::ReadFileBytes;
using tidy::testing::WinTempDir;
using tidy::testing::WriteFileBytes;

struct ProgramRun {
  unsigned long exit_code = 0;
  std::string out;
};

// The quoted path of tidybytes.exe.
std::wstring ProgramPath() { return L"\"" + Wide(ProgramFolder()) + L"\\tidybytes.exe\""; }

// Runs the command line `line` (UTF-16).
ProgramRun RunLine(std::wstring line) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  // Without a console of its own: on Windows a console program started by
  // a process that has none would otherwise get a new console window.
  // Wine under load now and then refuses to start a process with an
  // internal error (1359) that a second try does not meet; the program has
  // not run then, so trying again changes nothing it is tested for.
  BOOL started = FALSE;
  DWORD start_error = 0;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) ::Sleep(200);
    started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                               nullptr, nullptr, &startup, &process);
    start_error = started ? 0 : ::GetLastError();
    if (start_error != ERROR_INTERNAL_ERROR) break;
  }
  EXPECT_TRUE(started) << " error " << start_error;
  ::CloseHandle(write_end);
  ::CloseHandle(input);
  if (started) {
    // Read until the program has ended, not until the pipe's end of file:
    // under Wine the program's CoInitialize starts the desktop process
    // (explorer.exe /desktop) when none is running, and that process inherits
    // the program's standard handles, so the pipe stays open after the
    // program ends. Windows has no such holder; the bytes are the same.
    bool ended = false;
    while (true) {
      DWORD available = 0;
      if (::PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!::ReadFile(read_end, chunk.data(), available, &got, nullptr)) break;
        run.out.append(chunk.data(), got);
        continue;
      }
      if (ended) break;
      // One more look at the pipe after the end, for the last bytes.
      ended = ::WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0;
    }
    ::GetExitCodeProcess(process.hProcess, &run.exit_code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  ::CloseHandle(read_end);
  return run;
}

// Runs tidybytes.exe with `arguments` (UTF-16) appended to its quoted path.
ProgramRun RunProgramWide(const std::wstring& arguments) { return RunLine(ProgramPath() + arguments); }

// The same with `arguments` in the ANSI code page, as CreateProcessA takes them.
ProgramRun RunProgram(const std::string& arguments) {
  std::wstring wide(arguments.size() + 1, L'\0');
  const int length = ::MultiByteToWideChar(CP_ACP, 0, arguments.data(),
                                           static_cast<int>(arguments.size()), wide.data(),
                                           static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(std::max(length, 0)));
  return RunProgramWide(wide);
}

TEST(WindowsProgram, NoArgumentsGivesTheThreeLinesAndFive) {
  const ProgramRun run = RunProgram("");
  EXPECT_EQ(run.exit_code, 5u);
  EXPECT_EQ(run.out,
            "Invalid Command Format: no command line arguments found\r\n"
            "   Tidybytes [infile] [outfile]\r\n"
            "ErrorLevel: 5\r\n");
}

// Every byte value, copied with each replacement setting: what the rule
// says, worked out here byte by byte.
TEST(WindowsProgram, TranslatesEveryByteValue) {
  WinTempDir dir;
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  WriteFileBytes(dir / "in", all + all);
  struct Case {
    const char* options;
    std::string text;  // the replacement text, repeated over the replaced bytes
  } const cases[] = {{"", " "}, {" -char=.", "."}, {" -char=ab", "ab"}, {" -ichar=&H2E", "."},
                     // the text's bytes in the ANSI code page, as they always were
                     {" -char=\xE9", "\xE9"}};
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(" in out" + std::string(c.options));
    EXPECT_EQ(run.exit_code, 0u) << c.options;
    EXPECT_EQ(run.out, "") << c.options;
    std::string expected;
    for (const char byte : all + all) {
      const auto value = static_cast<unsigned char>(byte);
      if (value >= 32 && value <= 126) {
        expected += byte;
      } else {
        // The position of the byte among the 161 that are replaced.
        const unsigned index = value < 32 ? value : value - 95u;
        expected += c.text[index % c.text.size()];
      }
    }
    EXPECT_EQ(ReadFileBytes(dir / "out"), expected) << c.options;
  }
}

// Names as typed: the command line is read wide and each file call takes the
// UTF-16 name, so a name outside the ANSI code page reaches its own file and
// never the look-alike beside it ("A.txt" for U+0100, "O.log" for U+03A9).
TEST(WindowsProgram, NamesOutsideTheAnsiCodePageNameTheirOwnFiles) {
  WinTempDir dir;
  const std::wstring at = Wide(dir.Path()) + L"\\";
  WriteWide(at + L"A.txt", "plain\x01" "A");
  WriteWide(at + L"\u0100.txt", "macron\x01");
  WriteWide(at + L"O.log", "old O");

  ProgramRun run = RunProgramWide(L" \u0100.txt \u03A9.log");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadWide(at + L"\u03A9.log"), "macron ");
  EXPECT_EQ(ReadWide(at + L"O.log"), "old O");

  // An existing output of such a name is the one replaced.
  run = RunProgramWide(L" \"\u03A9.log\" \u0100.txt");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadWide(at + L"\u0100.txt"), "macron ");
  EXPECT_EQ(ReadWide(at + L"A.txt"), "plain\x01" "A");

  // The message shows what the code page cannot hold as "?", the run reads
  // no look-alike.
  WriteWide(at + L"A.in", "A");
  run = RunProgramWide(L" \u0100.in out");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.out, "No input file: ?.in\r\nErrorLevel: 1\r\n");
  EXPECT_FALSE(ExistsWide(at + L"out"));

  // A -char text the ANSI code page lacks gives "?", not a look-alike.
  WriteWide(at + L"ctl", "a\x01");
  run = RunProgramWide(L" ctl out -char=\u0100");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadWide(at + L"out"), "a?");
}

// cmd's ">>" opens its file so that it may be deleted: with the output as
// that file, the name gets the whole copy and the run says it succeeded (the
// old file, nameless now, stays only while cmd holds it). A run that fails
// leaves the file as it was. (Started from cmd without a console, as here,
// the program's lines do not reach cmd's file under Wine, with or without
// this: they are not checked.)
TEST(WindowsProgram, AnOutputThatIsAlsoCmdsAppendTargetIsReplacedWhole) {
  WinTempDir dir;
  WriteFileBytes(dir / "in.txt", "new\x01" "data");
  WriteFileBytes(dir / "log.txt", "old log\r\n");
  const std::wstring cmd = L"cmd.exe /c \"" + ProgramPath();
  ProgramRun run = RunLine(cmd + L" in.txt log.txt >> log.txt\"");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadFileBytes(dir / "log.txt"), "new data");
  run = RunLine(cmd + L" in.txt log.txt -nosuch >> log.txt\"");
  EXPECT_EQ(run.exit_code, 7u) << run.out;
  EXPECT_EQ(ReadFileBytes(dir / "log.txt").substr(0, 8), "new data");
}

TEST(WindowsProgram, ProtectedOutputsGiveTwoAndStayAsTheyWere) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", "\x01input");
  WriteFileBytes(dir / "ro", "old");
  ASSERT_TRUE(::SetFileAttributesA((dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFileBytes(dir / "hid", "old");
  ASSERT_TRUE(::SetFileAttributesA((dir / "hid").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  for (const char* output : {"ro", "hid", "sub", ".\\in"}) {
    const ProgramRun run = RunProgram(std::string(" in ") + output);
    EXPECT_EQ(run.exit_code, 2u) << output;
    EXPECT_NE(run.out.find("ErrorLevel: 2\r\n"), std::string::npos) << output;
  }
  EXPECT_EQ(ReadFileBytes(dir / "ro"), "old");
  EXPECT_EQ(ReadFileBytes(dir / "hid"), "old");
  EXPECT_EQ(ReadFileBytes(dir / "in"), "\x01input");
  const ProgramRun missing_folder = RunProgram(" in nodir\\out");
  EXPECT_EQ(missing_folder.exit_code, 3u);
}

// The existing output is deleted as the path the search was given: its
// folder part ends at the last "\", "/" or ":", never at the current folder.
TEST(WindowsProgram, AnExistingOutputIsReplacedWhereItsPathPoints) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", "a\tb");
  WriteFileBytes(dir / "out", "keep");
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  const std::string drive = dir.Path().substr(0, 2);
  for (const std::string& output :
       {std::string("sub\\out"), std::string("sub/out"), drive + "sub\\out", dir / "sub\\out"}) {
    WriteFileBytes(dir / "sub\\out", "old");
    const ProgramRun run = RunProgram(" in " + output);
    EXPECT_EQ(run.exit_code, 0u) << output << run.out;
    EXPECT_EQ(ReadFileBytes(dir / "sub\\out"), "a b") << output;
    EXPECT_EQ(ReadFileBytes(dir / "out"), "keep") << output;
  }
}

// The lines of a failing run, each ending with CR LF.
std::string Lines(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

// Each failure that a command line or the files can cause, with its lines
// byte for byte; the output that was there stays as it was. A failed read
// (4) is not among them: on Windows a range another process has locked
// (LockFile) fails the read, but Wine 8 does not enforce such locks on
// ReadFile, and no other input makes a read fail under Wine; the fault
// double fails it (tests/driver/faults_test.cpp, run here too). A failed
// write (15) is made under Wine by a file-size limit (same_as_linux.sh).
TEST(WindowsProgram, EachFailureWritesItsLinesAndEndsWithItsCode) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", "data");
  WriteFileBytes(dir / "ro", "old");
  ASSERT_TRUE(::SetFileAttributesA((dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteFileBytes(dir / "kept", "old");
  struct Case {
    const char* arguments;
    unsigned long code;
    std::string out;
  } const cases[] = {
      {" missing out", 1, Lines({"No input file: missing", "ErrorLevel: 1"})},
      {" in ro", 2, Lines({"Cannot overwrite output file", "ErrorLevel: 2"})},
      {" in nodir\\out", 3, Lines({"Cannot create output file: nodir\\out", "ErrorLevel: 3"})},
      {"", 5,
       Lines({"Invalid Command Format: no command line arguments found",
              "   Tidybytes [infile] [outfile]", "ErrorLevel: 5"})},
      {" in", 6,
       Lines({"Invalid Command Format: incorrect number of command line arguments",
              "   Tidybytes [infile] [outfile]", "ErrorLevel: 6"})},
      {" in out -bogus", 7, Lines({"Invalid option: -bogus", "ErrorLevel: 7"})},
      {" in out -ichar=abc", 8, Lines({"The value for ichar is invalid (0-255)", "ErrorLevel: 8"})},
      {" in out -ichar=256", 8, Lines({"The value for ichar is invalid (0-255)", "ErrorLevel: 8"})},
      // A value that is no number, or no whole number, is refused too.
      {" in out -ichar=65abc", 8, Lines({"The value for ichar is invalid (0-255)", "ErrorLevel: 8"})},
      {" in out -ichar=", 8, Lines({"The value for ichar is invalid (0-255)", "ErrorLevel: 8"})},
      {" in out -ichar", 8, Lines({"The value for ichar is invalid (0-255)", "ErrorLevel: 8"})},
      // The program's standard input is NUL, not a console: the question
      // cannot be answered, so it counts as declined.
      {" in kept -oprompt", 9,
       Lines({"User requested to leave output file alone. Operation cancelled.", "ErrorLevel: 9"})},
      // A name in quotes keeps its blanks; without them it is two names.
      {" \"my in\" out", 1, Lines({"No input file: my in", "ErrorLevel: 1"})},
      {" in my out", 6,
       Lines({"Invalid Command Format: incorrect number of command line arguments",
              "   Tidybytes [infile] [outfile]", "ErrorLevel: 6"})},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram(c.arguments);
    EXPECT_EQ(run.exit_code, c.code) << c.arguments;
    EXPECT_EQ(run.out, c.out) << c.arguments;
  }
  EXPECT_EQ(ReadFileBytes(dir / "ro"), "old");
  EXPECT_EQ(ReadFileBytes(dir / "kept"), "old");
  EXPECT_EQ(::GetFileAttributesA((dir / "out").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsProgram, HelpAndVersionEndWithZeroAndCrLfLines) {
  const ProgramRun help = RunProgram(" --help");
  EXPECT_EQ(help.exit_code, 0u);
  // The help's own usage line shows where the options stand.
  EXPECT_EQ(help.out.rfind("   Tidybytes [infile] [outfile]\r\n   Tidybytes -i [options] file...\r\n"
                              "   Tidybytes -check [options] [file...]\r\n\r\n",
                           0),
            0u)
      << help.out;
  // "&" quoted as cmd wants it.
  EXPECT_NE(help.out.find("\"-ichar=&H41\""), std::string::npos);
  EXPECT_NE(help.out.find("  -lines "), std::string::npos);
  // Every line ends with CR LF; the Linux build's line on "-" streams is not there.
  for (std::size_t at = help.out.find('\n'); at != std::string::npos; at = help.out.find('\n', at + 1)) {
    EXPECT_EQ(help.out[at - 1], '\r') << "line ending at " << at;
  }
  EXPECT_EQ(help.out.find("standard input"), std::string::npos);
  // cmd leaves the blank before a ">" on the command line.
  for (const char* spelling : {" -h", " /?", " /? ", " \"--HELP\"", " -?", " /help", " -Help"}) {
    const ProgramRun run = RunProgram(spelling);
    EXPECT_EQ(run.exit_code, 0u) << spelling;
    EXPECT_EQ(run.out, help.out) << spelling;
  }
  const ProgramRun version = RunProgram(" --version ");
  EXPECT_EQ(version.exit_code, 0u);
  EXPECT_EQ(version.out, "tidybytes " TIDY_VERSION "\r\n");
  EXPECT_EQ(RunProgram(" -V").out, version.out);
}

TEST(WindowsProgram, LinesLetsTabLfAndCrPass) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", std::string("a\tb\r\nc\x01\x7f\xff\n", 10));
  const ProgramRun run = RunProgram(" in out -lines");
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "out"), "a\tb\r\nc   \n");
}

// "-i" expands its wildcards itself, as cmd does not: the plain files of
// the folder that match, each cleaned into itself with its attributes;
// hidden and system files, names beginning with "." and folders left out.
TEST(WindowsProgram, InPlaceCleansTheFilesAWildcardMatches) {
  WinTempDir dir;
  for (const char* name : {"a.log", "b.log", "hidden.log", "system.log", ".dot.log", "c.txt"}) {
    WriteFileBytes(dir / name, std::string(name) + "\x01");
  }
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub.log").c_str(), nullptr));
  ASSERT_TRUE(::SetFileAttributesA((dir / "hidden.log").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::SetFileAttributesA((dir / "system.log").c_str(), FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(::SetFileAttributesA((dir / "b.log").c_str(), FILE_ATTRIBUTE_ARCHIVE));
  const ProgramRun run = RunProgram(" -i *.log");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "a.log"), "a.log ");
  EXPECT_EQ(ReadFileBytes(dir / "b.log"), "b.log ");
  EXPECT_EQ(::GetFileAttributesA((dir / "b.log").c_str()) & FILE_ATTRIBUTE_ARCHIVE,
            static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
  for (const char* name : {"hidden.log", "system.log", ".dot.log", "c.txt"}) {
    EXPECT_EQ(ReadFileBytes(dir / name), std::string(name) + "\x01") << name;
  }
  // A device cannot take its own copy; the next name is still cleaned.
  const ProgramRun device = RunProgram(" -i NUL c.txt");
  EXPECT_EQ(device.exit_code, 2u);
  EXPECT_EQ(device.out, "Cannot overwrite output file\r\nErrorLevel: 2\r\n");
  EXPECT_EQ(ReadFileBytes(dir / "c.txt"), "c.txt ");
}

// -check as on Linux, each file by its name as typed (a wildcard expanded in
// its folder, as with -i); the findings are the data, so every message goes
// to standard error, with CR LF as ever.
TEST(WindowsProgram, CheckNamesEachFileAsTyped) {
  WinTempDir dir;
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  WriteFileBytes(dir / "sub\\a.log", "ok\x01\n");
  WriteFileBytes(dir / "b.log", "fine\n");
  const ProgramRun run = RunProgram(" -check -lines sub\\*.log b.log nope.log");
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_EQ(run.out,
            "sub\\a.log:1:3: control at byte 2 (1 bytes: 01)\nsub\\a.log: 1 finding: 1 control\r\n"
            "b.log: no findings\r\nNo input file: nope.log\r\nErrorLevel: 1\r\n");
  const ProgramRun clean = RunProgram(" b.log -check -lines");
  EXPECT_EQ(clean.exit_code, 0u);
  EXPECT_EQ(clean.out, "b.log: no findings\r\n");
  const ProgramRun found = RunProgram(" -check b.log");
  EXPECT_EQ(found.exit_code, 10u);
  EXPECT_EQ(found.out, "b.log:1:5: control at byte 4 (1 bytes: 0a)\nb.log: 1 finding: 1 control\r\n"
                       "ErrorLevel: 10\r\n");
}

// The command line split as the C runtime splits it: quotes keep blanks, a
// third name is refused before any file is touched, options stand anywhere,
// and "-" is a file name like any other.
TEST(WindowsProgram, TheCommandLineIsSplitAsEveryWindowsProgramSplitsIt) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", "a\x01");
  ASSERT_TRUE(::CreateDirectoryA((dir / "My Files").c_str(), nullptr));
  WriteFileBytes(dir / "My", "keep");
  WriteFileBytes(dir / "b.log", "keep");
  for (const char* arguments : {" in My Files\\out.txt", " in b.log c.log", " in out extra"}) {
    const ProgramRun run = RunProgram(arguments);
    EXPECT_EQ(run.exit_code, 6u) << arguments;
  }
  EXPECT_EQ(ReadFileBytes(dir / "My"), "keep");
  EXPECT_EQ(ReadFileBytes(dir / "b.log"), "keep");
  EXPECT_EQ(::GetFileAttributesA((dir / "out").c_str()), INVALID_FILE_ATTRIBUTES);

  const struct {
    const char* arguments;
    const char* output;
    const char* bytes;
  } cases[] = {
      {" \"in\" \"My Files\\out.txt\"", "My Files\\out.txt", "a "},
      {" -crlf \"-char=?\" in \"My Files\\crlf.txt\"", "My Files\\crlf.txt", "a\x01"},
      {" in  \"My Files\\q.txt\"  -char=\"\\\"\" ", "My Files\\q.txt", "a\""},
      {" in \"My Files\\s.txt\" -char=\" \"", "My Files\\s.txt", "a "},
      {" in -", "-", "a "},
      {" -- - dash2", "dash2", "a "},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunProgram(c.arguments);
    EXPECT_EQ(run.exit_code, 0u) << c.arguments << run.out;
    EXPECT_EQ(run.out, "") << c.arguments;
    EXPECT_EQ(ReadFileBytes(dir / c.output), c.bytes) << c.arguments;
  }
}

// The names of a folder's entries, "." and ".." left out.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAA data;
  const HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &data);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::string name = data.cFileName;
    if (name != "." && name != "..") names.insert(name);
  } while (::FindNextFileA(search, &data));
  ::FindClose(search);
  return names;
}

// Names the system reserves, as the input. NUL reads as an empty file; the
// console names open nothing in a program that has no console (these runs
// have none), so they are a missing input.
TEST(WindowsProgram, ReservedNamesAsTheInput) {
  WinTempDir dir;
  const ProgramRun empty = RunProgram(" NUL out");
  EXPECT_EQ(empty.exit_code, 0u);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(ReadFileBytes(dir / "out"), "");
  for (const std::string name : {"CON", "CONIN$"}) {
    const ProgramRun run = RunProgram(" " + name + " out2");
    EXPECT_EQ(run.exit_code, 1u) << name;
    EXPECT_EQ(run.out, Lines({"No input file: " + name, "ErrorLevel: 1"})) << name;
  }
  EXPECT_EQ(::GetFileAttributesA((dir / "out2").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A device as the output (what the name opens is a character device: NUL,
// the console, also with an extension or in a folder) is written as it
// stands: nothing is asked, deleted or created; "CONIN$" takes no data (2).
// The console names open nothing in a program started without a console
// (these runs have none; the console's own run is in tests/windows/host), so
// under Wine 8 they are undeletable files (2). The ports (AUX, COM1, PRN,
// LPT1) are left out: Wine maps them to the machine's own devices.
TEST(WindowsProgram, ADeviceAsTheOutputIsWrittenAsItStands) {
  WinTempDir dir;
  WriteFileBytes(dir / "in", "a\x01" "b");
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  for (const char* name : {"NUL", "nul", "NUL.txt", "sub\\NUL", "sub\\nul.log"}) {
    for (const char* options : {"", " -oprompt"}) {
      const ProgramRun run = RunProgram(std::string(" in ") + name + options);
      EXPECT_EQ(run.exit_code, 0u) << name << options << run.out;
      EXPECT_EQ(run.out, "") << name;
    }
  }
  const std::string refused = Lines({"Cannot overwrite output file", "ErrorLevel: 2"});
  for (const char* name : {"CONIN$", "conin$", "CON", "CONOUT$", "con.txt"}) {
    const ProgramRun run = RunProgram(std::string(" in ") + name);
    EXPECT_EQ(run.exit_code, 2u) << name;
    EXPECT_EQ(run.out, refused) << name;
  }
  const ProgramRun missing_folder = RunProgram(" in nodir\\NUL");
  EXPECT_EQ(missing_folder.exit_code, 3u);
  EXPECT_EQ(missing_folder.out, Lines({"Cannot create output file: nodir\\NUL", "ErrorLevel: 3"}));
  EXPECT_EQ(Entries(dir.Path()), (std::set<std::string>{"in", "sub"}));
  EXPECT_EQ(Entries(dir / "sub"), std::set<std::string>{});
  EXPECT_EQ(ReadFileBytes(dir / "in"), "a\x01" "b");
}

// The long form of a path, "\\?\" and the whole path, written with the
// system's wide calls (the "A" calls of the tests stop at MAX_PATH).
std::wstring LongForm(const std::string& path) {
  std::wstring wide(path.begin(), path.end());
  return wide.starts_with(L"\\\\?\\") ? wide : L"\\\\?\\" + wide;
}
void WriteLong(const std::string& path, const std::string& bytes) {
  const HANDLE file = ::CreateFileW(LongForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}
std::string ReadLong(const std::string& path) {
  const HANDLE file = ::CreateFileW(LongForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "(missing)";
  std::string bytes(4096, '\0');
  DWORD got = 0;
  ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  ::CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

// Names beyond MAX_PATH: an absolute one is put in the long form by the
// program, one given in that form is taken as it stands, for the input, the
// output and the deletion of an existing output; a read-only one stays.
TEST(WindowsProgram, LongPathsWorkThroughTheLongForm) {
  WinTempDir dir;
  std::string folder = dir.Path();
  for (int i = 0; folder.size() < 300; ++i) {
    folder += "\\folder_with_a_long_name_" + std::to_string(i);
    ASSERT_TRUE(::CreateDirectoryW(LongForm(folder).c_str(), nullptr)) << folder.size();
  }
  const std::string in = folder + "\\input file.txt";
  const std::string out = folder + "\\out.txt";
  ASSERT_GT(in.size(), 320u);
  WriteLong(in, "a\x01" "b");
  // Given as it is: the program adds the long form.
  ProgramRun run = RunProgram(" \"" + in + "\" \"" + out + "\"");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadLong(out), "a b");
  // An existing output is deleted first; "/" and ".." are resolved.
  WriteLong(out, "old and longer");
  std::string slashed = folder + "\\..\\" + folder.substr(folder.rfind('\\') + 1) + "/out.txt";
  run = RunProgram(" \"" + in + "\" \"" + slashed + "\" -char=.");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadLong(out), "a.b");
  // Given in the long form.
  run = RunProgram(" \"\\\\?\\" + in + "\" \"\\\\?\\" + out + "\" -oprompt");
  EXPECT_EQ(run.exit_code, 9u) << run.out;  // no console: the question is declined
  run = RunProgram(" \"\\\\?\\" + in + "\" \"\\\\?\\" + out + "\" -char=_");
  EXPECT_EQ(run.exit_code, 0u) << run.out;
  EXPECT_EQ(ReadLong(out), "a_b");
  // A read-only output stays; a missing input is missing.
  ASSERT_TRUE(::SetFileAttributesW(LongForm(out).c_str(), FILE_ATTRIBUTE_READONLY));
  run = RunProgram(" \"" + in + "\" \"" + out + "\"");
  EXPECT_EQ(run.exit_code, 2u) << run.out;
  EXPECT_EQ(ReadLong(out), "a_b");
  run = RunProgram(" \"" + folder + "\\missing\" \"" + folder + "\\x\"");
  EXPECT_EQ(run.exit_code, 1u) << run.out;
  ::SetFileAttributesW(LongForm(out).c_str(), FILE_ATTRIBUTE_NORMAL);
  // The form with a wildcard in the rest of it is still refused.
  run = RunProgram(" \"\\\\?\\" + folder + "\\inp?t file.txt\" \"" + out + "\"");
  EXPECT_EQ(run.exit_code, 1u) << run.out;
  // Tidy up what the temporary folder's own removal cannot reach.
  ::DeleteFileW(LongForm(in).c_str());
  ::DeleteFileW(LongForm(out).c_str());
  for (std::string at = folder; at.size() > dir.Path().size(); at.resize(at.rfind('\\'))) {
    ::RemoveDirectoryW(LongForm(at).c_str());
  }
}

// No test of a pipe as the input: on Windows a program can name a pipe only
// as "\\.\pipe\NAME" ("-" is a file name, "CONIN$" the console), and
// under Wine 8 such an input ends with 1 "No input file": the pipe opens and
// GetFileType says FILE_TYPE_PIPE, but the open's SetFilePointer to 0 fails
// with error 66. Reading to the end of a pipe is covered by the file
// services' tests over the doubles (tests/files).

}  // namespace
