// Message lines on standard output (on standard error once the run's data
// goes to standard output): unbuffered, one write per call.
#pragma once

#include "platform/error_number.h"
#include "platform/win_api.h"
#include "text/byte_string.h"

namespace tidy {

// Writes the bytes of `text` in one write; nothing for an empty text.
void WriteStdoutText(ErrorNumber& error, ByteString text);
// Writes the line end CR LF in one write.
void WriteStdoutLine(ErrorNumber& error);

// When `data` is where the lines go (the run writes its data to standard
// output), the lines go to standard error from now on, so that no message
// mixes into the data.
void KeepMessagesOutOf(win::HANDLE data);

}  // namespace tidy
