// The console handles and cursor shape recorded once at start-up.
#pragma once

#include "platform/win_api.h"

namespace tidy {

struct ConsoleHandles {
  win::HANDLE StdInput = 0;
  win::HANDLE StdOutput = 0;
  win::HANDLE StdError = 0;
  win::HANDLE ConsoleOutput = 0;  // where the question is drawn
  win::HANDLE ConsoleInput = 0;   // the keyboard, even when stdin is redirected
  // The console's screen opened by name when neither standard output nor
  // standard error is the console (then also `ConsoleOutput`); 0 otherwise.
  win::HANDLE ConsoleScreen = 0;
  // The message lines go to standard error: the run's data goes to
  // standard output.
  bool MessagesToStdError = false;
  // Where a shell started the program (Unix): every message line goes to
  // standard error, ends with LF and is written whole in one write.
  bool ShellLines = false;
};

ConsoleHandles& Handles();
win::CursorInfo& SavedCursor();

// Fetches the standard handles, opens the console input, picks the screen
// buffer to draw on, sets the output mode and records the cursor shape. The
// input mode is left as found: the line input sets it only while it waits.
void ConsoleSetup();

}  // namespace tidy
