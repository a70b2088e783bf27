// tidybytes.exe started the way cmd.exe starts it: CreateProcess with one
// command line, standard output through a pipe.
#include <gtest/gtest.h>

#include <string>

#include "windows_support.h"

namespace {

using tidy::testing::ProgramFolder;
using tidy::testing::ReadBytes;
using tidy::testing::WinTempDir;
using tidy::testing::WriteBytes;

struct ProgramRun {
  unsigned long exit_code = 0;
  std::string out;
};

// Runs tidybytes.exe with `arguments` appended to its quoted path.
ProgramRun RunProgram(const std::string& arguments) {
  ProgramRun run;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  EXPECT_TRUE(::CreatePipe(&read_end, &write_end, &inherit, 0));
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE input = ::CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  std::string line = "\"";
  line.append(ProgramFolder()).append("\\tidybytes.exe\"").append(arguments);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
  EXPECT_TRUE(started) << line << " error " << ::GetLastError();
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
  WriteBytes(dir / "in", all + all);
  struct Case {
    const char* options;
    std::string text;  // the replacement text, repeated over the replaced bytes
  } const cases[] = {{"", " "}, {" -char=.", "."}, {" -char=ab", "ab"}, {" -ichar=&H2E", "."}};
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
    EXPECT_EQ(ReadBytes(dir / "out"), expected) << c.options;
  }
}

TEST(WindowsProgram, ProtectedOutputsGiveTwoAndStayAsTheyWere) {
  WinTempDir dir;
  WriteBytes(dir / "in", "\x01input");
  WriteBytes(dir / "ro", "old");
  ASSERT_TRUE(::SetFileAttributesA((dir / "ro").c_str(), FILE_ATTRIBUTE_READONLY));
  WriteBytes(dir / "hid", "old");
  ASSERT_TRUE(::SetFileAttributesA((dir / "hid").c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  for (const char* output : {"ro", "hid", "sub", ".\\in"}) {
    const ProgramRun run = RunProgram(std::string(" in ") + output);
    EXPECT_EQ(run.exit_code, 2u) << output;
    EXPECT_NE(run.out.find("ErrorLevel: 2\r\n"), std::string::npos) << output;
  }
  EXPECT_EQ(ReadBytes(dir / "ro"), "old");
  EXPECT_EQ(ReadBytes(dir / "hid"), "old");
  EXPECT_EQ(ReadBytes(dir / "in"), "\x01input");
  const ProgramRun missing_folder = RunProgram(" in nodir\\out");
  EXPECT_EQ(missing_folder.exit_code, 3u);
}

// The existing output is deleted as the path the search was given: its
// folder part ends at the last "\", "/" or ":", never at the current folder.
TEST(WindowsProgram, AnExistingOutputIsReplacedWhereItsPathPoints) {
  WinTempDir dir;
  WriteBytes(dir / "in", "a\tb");
  WriteBytes(dir / "out", "keep");
  ASSERT_TRUE(::CreateDirectoryA((dir / "sub").c_str(), nullptr));
  const std::string drive = dir.Path().substr(0, 2);
  for (const std::string& output :
       {std::string("sub\\out"), std::string("sub/out"), drive + "sub\\out", dir / "sub\\out"}) {
    WriteBytes(dir / "sub\\out", "old");
    const ProgramRun run = RunProgram(" in " + output);
    EXPECT_EQ(run.exit_code, 0u) << output << run.out;
    EXPECT_EQ(ReadBytes(dir / "sub\\out"), "a b") << output;
    EXPECT_EQ(ReadBytes(dir / "out"), "keep") << output;
  }
}

}  // namespace
