// A fixture for the console services: the process-wide console state back at
// its start values, and an in-memory console of the size a test asks for.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "console/console_handles.h"
#include "console/line_input.h"
#include "console/screen_writer.h"
#include "support/memory_console.h"

namespace tidy::testing {

class OnConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    Handles() = ConsoleHandles{};
    SavedCursor() = CursorInfo{25, kTrue};
    PendingScroll() = false;
    CursorShownForInput() = false;
  }

  // A console of `width` x `height` on which the services draw and read, as
  // after a set-up with nothing redirected.
  MemoryConsole& Open(int width, int height) {
    console_.emplace(width, height);
    Handles().StdOutput = Handles().ConsoleOutput = MemoryConsole::kOutput;
    Handles().ConsoleInput = MemoryConsole::kConin;
    return *console_;
  }

 private:
  std::optional<MemoryConsole> console_;
};

}  // namespace tidy::testing
