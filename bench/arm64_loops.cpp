// The loops of the ARM64 kernels, one function each, for bench/arm64_mca.py
// to compile to assembly and give to llvm-mca: the kernels' own file is
// included, so that each loop is the one the program runs, and the
// functions are kept apart (noinline) so that each loop can be found by its
// function's name.
#include "kernels/arm64_neon.cpp"
#include "kernels/scalar.cpp"

#define TIDY_LOOP(name, ...)                                                             \
  extern "C" __attribute__((noinline)) void name(const tidy::TranslationPlan& plan,      \
                                                 unsigned char* bytes, std::size_t count) { \
    __VA_ARGS__;                                                                          \
  }

namespace tidy::kernels::arm64 {
TIDY_LOOP(neon_one_byte, RunNeon(NeonOneByte<0>(plan), bytes, count))
TIDY_LOOP(neon_lines, RunNeon(NeonOneByteRow<true>(plan), bytes, count))
TIDY_LOOP(neon_four_kept, RunNeon(NeonOneByte<4>(plan), bytes, count))
TIDY_LOOP(neon_crlf, RunNeon(NeonNul{Splat(plan.byte)}, bytes, count))
TIDY_LOOP(neon_any_table, RunNeon(NeonTable<false>(plan.table), bytes, count))
}  // namespace tidy::kernels::arm64

namespace tidy::kernels {
TIDY_LOOP(portable_one_byte, OneByteScalar(plan, bytes, count))
TIDY_LOOP(portable_lines, OneByteKeptScalar(plan, bytes, count))
TIDY_LOOP(portable_any_table, LookupScalar(plan, bytes, count))
}  // namespace tidy::kernels
