#include <utility>
#include <vector>

#include "app/process.h"
#include "platform/posix_win_api.h"

int main(int argc, char** argv) {
  tidy::win::ThePosixWinApi().SetArguments(argc, argv);
  // A Unix shell has already split the command line, expanded wildcards and
  // removed quotes: each argument is one field exactly as given. Joining
  // them again would split "my file.txt" in two and lose an empty argument.
  std::vector<tidy::ByteString> fields;
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) fields.emplace_back(argv[i]);
  tidy::SetArgumentFields(std::move(fields));
  tidy::StartProcess();
}
