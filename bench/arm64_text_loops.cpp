// The loops of the NEON level of the text machine, one function each, for
// bench/arm64_mca.py: the level's own file is included, so that each loop is
// the one the program runs, for "-lines -utf8 -esc" with one replacement
// byte (TAB, LF and CR stay, all below 16). Built with TIDY_TEXT_LOOPS_MAIN it is also a
// program that runs one loop over the start of a file, for the script to
// trace under qemu-aarch64 which instructions the loop runs on that input.
#include "textmachine/arm64_neon.cpp"

#define TIDY_TEXT_LOOP(name, loop)                                                                  \
  extern "C" __attribute__((noinline)) std::size_t name(const tidy::TextSetup& setup,              \
                                                        unsigned char* bytes, std::size_t count) {  \
    return tidy::text::v16::Text16<tidy::text::NeonOps>(setup).loop<1>(bytes, 0, count);        \
  }

TIDY_TEXT_LOOP(text_quiet, Quiet)
TIDY_TEXT_LOOP(text_sequences, Sequences)
TIDY_TEXT_LOOP(text_rough, Rough)

#ifdef TIDY_TEXT_LOOPS_MAIN
#include "kernels/scalar.cpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// text_loops quiet|sequences|rough|clean FILE BYTES: runs the loop, or with
// "clean" the level's whole way as the machine calls it, over the bytes,
// passing over one wherever it stops (where the machine would take a
// sequence or a character), and prints how many bytes it covered.
int main(int argc, char** argv) {
  if (argc < 4) return 2;
  tidy::TextSetup setup;
  setup.rules = {true, true};
  setup.uniform_byte = ' ';
  setup.escape_byte = ' ';
  setup.printable_stays = setup.whole_fill = setup.same_fill = true;
  const unsigned char kept[] = {'\t', '\n', '\r'};
  setup.plan.kept_count = 3;
  setup.kept_controls.fill(' ');
  for (std::size_t k = 0; k < 3; ++k) setup.kept_controls[k] = setup.plan.kept[k] = kept[k];
  std::vector<unsigned char> bytes(static_cast<std::size_t>(std::atol(argv[3])));
  std::FILE* file = std::fopen(argv[2], "rb");
  if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 2;
  std::fclose(file);
  const auto loop = std::strcmp(argv[1], "clean") == 0       ? tidy::text::CleanNeon
                    : std::strcmp(argv[1], "quiet") == 0     ? text_quiet
                    : std::strcmp(argv[1], "sequences") == 0 ? text_sequences
                                                             : text_rough;
  std::size_t at = 0;
  while (at + 128 < bytes.size()) at += loop(setup, bytes.data() + at, bytes.size() - at) + 1;
  std::printf("%zu\n", at);
  return 0;
}
#endif
