// Message lines: on standard output with CR LF (on standard error once the
// run's data goes to standard output), or, where a shell started the
// program, on standard error with LF. Unbuffered, one write per call.
#pragma once

#include <string_view>

#include "platform/error_number.h"
#include "platform/win_api.h"
#include "text/byte_string.h"

namespace tidy {

// Writes the bytes of `text` in one write; nothing for an empty text.
void WriteStdoutText(ErrorNumber& error, ByteString text);
// Writes the line end CR LF in one write.
void WriteStdoutLine(ErrorNumber& error);

// One message line. Where a shell started the program, `text` and its LF go
// to standard error in one write, so that the lines of runs sharing a pipe
// (xargs -P) never mix; elsewhere the text and its CR LF, as two writes.
void WriteMessageLine(ErrorNumber& error, std::string_view text);

// When `data` is where the lines go (the run writes its data to standard
// output), the lines go to standard error from now on, so that no message
// mixes into the data.
void KeepMessagesOutOf(win::HANDLE data);

// From now on the message lines are a shell's: on standard error, with LF.
void UseShellLines();

}  // namespace tidy
