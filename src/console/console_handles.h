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
};

ConsoleHandles& Handles();
win::CursorInfo& SavedCursor();

// Fetches the standard handles, opens the console input, picks the screen
// buffer to draw on, sets the console modes and records the cursor shape.
void ConsoleSetup();

}  // namespace tidy
