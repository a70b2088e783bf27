/*
 * Sends message text to standard output or standard error, as two flags in the shared console
 * handles decide. The flags are read at each call, so a switch affects only later writes, and
 * nothing here clears them.
 */
#include "console/stdout_lines.h"

#include "console/console_handles.h"

namespace tidy {

namespace {
// One write of `count` (at least 1) bytes; a short write counts as a full
// disk, since the target took only part of the line.
void WriteStdoutBytes(ErrorNumber& error, const char* bytes, win::DWORD count) {
  win::DWORD written = 0;
  const ConsoleHandles& handles = Handles();
  const win::HANDLE target = handles.MessagesToStdError ? handles.StdError : handles.StdOutput;
  const auto result = CallSystem(
      [&] { return win::Sys().WriteFile(target, bytes, count, &written, nullptr); });
  // A call that succeeds but takes 3 of 5 bytes brings no error number of its own, so one is
  // supplied.
  if (result.failed) {
    RecordError(error, result.number);
  } else if (written < count) {
    RecordError(error, errnum::kDiskFull);
  }
}
}  // namespace

void WriteStdoutText(ErrorNumber& error, ByteString text) {
  if (text.empty()) return;
  WriteStdoutBytes(error, text.data(), static_cast<win::DWORD>(text.size()));
}

void WriteStdoutLine(ErrorNumber& error) { WriteStdoutBytes(error, "\r\n", 2); }

void WriteMessageLine(ErrorNumber& error, std::string_view text) {
  if (!Handles().ShellLines) {
    WriteStdoutText(error, ByteString(text));
    // Tried even when writing the text failed; for an empty text it is the only write.
    WriteStdoutLine(error);
    return;
  }
  ByteString line(text);
  line.push_back('\n');
  WriteStdoutBytes(error, line.data(), static_cast<win::DWORD>(line.size()));
}

void UseShellLines() {
  ConsoleHandles& handles = Handles();
  handles.ShellLines = true;
  handles.MessagesToStdError = true;
}

void KeepMessagesOutOf(win::HANDLE data) {
  ConsoleHandles& handles = Handles();
  // Another handle leaves the flag as it was, so an earlier switch stands.
  if (data == handles.StdOutput) handles.MessagesToStdError = true;
}

}  // namespace tidy
