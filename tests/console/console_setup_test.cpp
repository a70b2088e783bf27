/*
 * Puts an in-memory console into six redirection situations, runs ConsoleSetup and compares the
 * chosen handles, the modes and the saved cursor with the table row. Handles() and SavedCursor()
 * are process-wide, so the fixture resets them before each case. The test builds its MemoryConsole
 * directly, because Open would fill in the very handles that the set-up has to find.
 */
#include "console/console_handles.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "console/on_console.h"

namespace tidy::testing {
namespace {

constexpr DWORD kParentOutputMode = 0x17;
constexpr DWORD kParentInputMode = 0x1F7;

// The fields up to cursor_at_start describe the console before the call; the others are what must
// hold after it.
struct SetupCase {
  const char* name;
  bool attached, stdin_redirected, stdout_redirected, stderr_redirected;
  CursorInfo cursor_at_start;
  HANDLE console_output;
  DWORD output_mode, input_mode;
  HANDLE console_input;
  CursorInfo saved_cursor;
};
void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class ConsoleSetupTest : public OnConsole, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(ConsoleSetupTest, PicksHandlesSetsModesAndSavesTheCursor) {
  const SetupCase& c = GetParam();
  MemoryConsole console(80, 25);
  console.attached = c.attached;
  console.stdin_redirected = c.stdin_redirected;
  console.stdout_redirected = c.stdout_redirected;
  console.stderr_redirected = c.stderr_redirected;
  console.cursor_info = c.cursor_at_start;
  // The mode checks below tell changed from untouched only if the console starts at these values.
  ASSERT_EQ(console.output_mode, kParentOutputMode);
  ASSERT_EQ(console.input_mode, kParentInputMode);

  ConsoleSetup();

  const ConsoleHandles& handles = Handles();
  EXPECT_EQ(handles.StdInput, console.GetStdHandle(STD_INPUT_HANDLE));
  EXPECT_EQ(handles.StdOutput, console.GetStdHandle(STD_OUTPUT_HANDLE));
  EXPECT_EQ(handles.StdError, console.GetStdHandle(STD_ERROR_HANDLE));
  EXPECT_EQ(handles.ConsoleOutput, c.console_output);
  EXPECT_EQ(handles.ConsoleInput, c.console_input);
  // The field holds kConout when that had to serve for output, as with both output streams
  // redirected; otherwise it stays 0.
  EXPECT_EQ(handles.ConsoleScreen,
            c.console_output == MemoryConsole::kConout ? MemoryConsole::kConout : 0);
  EXPECT_EQ(console.output_mode, c.output_mode);
  EXPECT_EQ(console.input_mode, c.input_mode);
  EXPECT_EQ(SavedCursor().dwSize, c.saved_cursor.dwSize);
  EXPECT_EQ(SavedCursor().bVisible, c.saved_cursor.bVisible);
  // The console's own cursor is never changed by the set-up where it could be read.
  EXPECT_EQ(console.cursor_info.dwSize, c.cursor_at_start.dwSize);
  EXPECT_EQ(console.cursor_info.bVisible, c.cursor_at_start.bVisible);
}

constexpr CursorInfo kVisible{25, kTrue};
constexpr CursorInfo kDefault{10, kTrue};

// Output goes to standard output, else to standard error if that is the console, else to kConout.
// StdinRedirected still expects kConin, so input does not follow the redirected stream.
// HiddenCursor shows that the cursor is really read, since {25, kTrue} is also the fixture's start
// value.
INSTANTIATE_TEST_SUITE_P(
    Situations, ConsoleSetupTest,
    ::testing::Values(
        SetupCase{"NothingRedirected", true, false, false, false, kVisible,
                  MemoryConsole::kOutput, 3, kParentInputMode, MemoryConsole::kConin, kVisible},
        SetupCase{"StdoutRedirected", true, false, true, false, kVisible, MemoryConsole::kError,
                  3, kParentInputMode, MemoryConsole::kConin, kVisible},
        SetupCase{"StdoutAndStderrRedirected", true, false, true, true, kVisible,
                  MemoryConsole::kConout, 3, kParentInputMode, MemoryConsole::kConin,
                  kVisible},
        SetupCase{"StdinRedirected", true, true, false, false, kVisible, MemoryConsole::kOutput,
                  3, kParentInputMode, MemoryConsole::kConin, kVisible},
        SetupCase{"NoConsole", false, false, false, false, kVisible, MemoryConsole::kFileErr,
                  kParentOutputMode, kParentInputMode, INVALID_HANDLE_VALUE, kDefault},
        SetupCase{"HiddenCursor", true, false, false, false, CursorInfo{50, kFalse},
                  MemoryConsole::kOutput, 3, kParentInputMode, MemoryConsole::kConin,
                  CursorInfo{50, kFalse}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tidy::testing
