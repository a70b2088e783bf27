// Prints the kernel levels this build has and this processor runs, lowest
// first, one a line, by their names in TIDY_KERNEL_LEVELS (CMakeLists.txt):
// the levels bench/run.sh measures and caps builds at.
#include <cstdio>

#include "kernels/kernels.h"

int main() {
  for (const tidy::Isa isa : tidy::AllIsas()) {
    if (!tidy::IsaSupported(isa)) continue;
    const std::string_view name = tidy::IsaName(isa);
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  }
  return 0;
}
