#include <signal.h>

#include <utility>
#include <vector>

#include "app/process.h"
#include "platform/posix/posix_win_api.h"
#include "text/command_tail.h"

int main(int argc, char** argv) {
  // Past a file-size limit (ulimit -f) a write fails with EFBIG and the run
  // ends with its code, instead of the process being killed mid-chunk.
  ::signal(SIGXFSZ, SIG_IGN);
  // The POSIX layer still answers GetCommandLineA, with the arguments joined.
  tidy::win::ThePosixWinApi().SetArguments(argc, argv);
  // But a Unix shell has already split the command line, expanded wildcards
  // and removed quotes, so the driver takes each argument as one field
  // exactly as given: cutting the joined line again would split
  // "my file.txt" in two and lose an empty argument.
  std::vector<tidy::ByteString> fields;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) fields.emplace_back(argv[i]);
  tidy::SetArgumentFields(std::move(fields));
  tidy::StartProcess();
}
