// Prints the best level of the text machine this build and this processor
// run, by its name in TIDY_TEXT_LEVELS (CMakeLists.txt), and with "all" every
// level they run, lowest first: what bench/text.sh labels its rows with.
#include <cstdio>
#include <cstring>

#include "textmachine/level.h"

int main(int argc, char** argv) {
  const bool all = argc > 1 && std::strcmp(argv[1], "all") == 0;
  for (const tidy::TextIsa isa : tidy::AllTextIsas()) {
    if (!tidy::TextIsaSupported(isa) || (!all && isa != tidy::BestTextIsa())) continue;
    const std::string_view name = tidy::TextIsaName(isa);
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  }
  return 0;
}
