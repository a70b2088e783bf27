// The fast path of the text machine against the plain machine, at every
// text level and kernel level, with the input cut into pieces anywhere. Input: a mode byte
// (bit 0 "utf8", 1 "esc", 2 "lines", 3 "crlf", 4 "safe", 5 "esc=sgr", 6
// "drop"), a length and a replacement
// text, a byte that sets the cuts, and the rest is the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "kernels/kernels.h"
#include "support/text_pieces.h"
#include "textmachine/machine.h"

namespace {

using namespace tidy;

[[noreturn]] void Fail(const char* what, std::string_view level = "scalar") {
  std::fprintf(stderr, "%s (%.*s)\n", what, static_cast<int>(level.size()), level.data());
  std::abort();
}

// `text` cleaned in pieces, ending where `step` sets them (none for 0).
std::string Cleaned(const TextMachine& machine, std::string_view text, unsigned step, bool fast) {
  std::vector<std::size_t> cuts;
  for (std::size_t at = step % 13; step != 0 && at < text.size();) {
    cuts.push_back(at);
    step = step * 1103515245u + 12345u;
    at += 1 + step % 97;
  }
  const tidy::testing::PiecesResult result = tidy::testing::CleanInPieces(machine, text, cuts, fast);
  if (!result.left_open.empty()) Fail("bytes left open at the end");
  return result.out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto take = [&]() -> unsigned char {
    if (rest.empty()) return 0;
    const auto byte = static_cast<unsigned char>(rest.front());
    rest.remove_prefix(1);
    return byte;
  };
  const unsigned char mode = take();
  const std::string_view replacement = rest.substr(0, take() % 8);
  rest.remove_prefix(replacement.size());
  const unsigned step = take();
  FilterSettings settings;
  settings.LinesFlag = (mode & 4) != 0 ? 1 : 0;
  settings.CrlfFlag = (mode & 8) != 0 ? 1 : 0;
  settings.ReplacementText = replacement.empty() ? " " : std::string(replacement);
  const TextRules rules{(mode & 1) != 0, (mode & 2) != 0, (mode & 16) != 0, (mode & 32) != 0,
                        (mode & 64) != 0};
  ErrorNumber error;
  const ReplaceSets sets = BuildReplaceSets(error, settings);
  const TranslationTable table = CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View());
  const unsigned char escape = EscapeReplacement(sets);

  const TranslationPlan scalar_plan = MakePlan(table, Isa::kScalar);
  const std::string truth =
      Cleaned(TextMachine(scalar_plan, escape, rules, TextIsa::kScalar), rest, 0, false);
  if (rules.drop ? truth.size() > rest.size() : truth.size() != rest.size()) {
    Fail("length changed");
  }
  // Each text level with the best kernels, and the plain machine's loops
  // with each kernel level.
  const TranslationPlan best_plan = MakePlan(table);
  for (const TextIsa level : AllTextIsas()) {
    if (!TextIsaSupported(level)) continue;
    const TextMachine machine(best_plan, escape, rules, level);
    if (Cleaned(machine, rest, 0, true) != truth) Fail("fast path differs", TextIsaName(level));
    if (Cleaned(machine, rest, step | 1, true) != truth) {
      Fail("fast path in pieces differs", TextIsaName(level));
    }
  }
  for (const Isa isa : AllIsas()) {
    if (!IsaSupported(isa)) continue;
    const TextMachine machine(MakePlan(table, isa), escape, rules, TextIsa::kScalar);
    if (Cleaned(machine, rest, step | 1, true) != truth) Fail("plain loops differ", IsaName(isa));
  }
  // With printable replacements nothing the machine acts on is left: a
  // second pass keeps every byte.
  bool printable = settings.CrlfFlag == 0;
  for (const char byte : settings.ReplacementText) printable = printable && byte >= 32 && byte <= 126;
  if (printable &&
      Cleaned(TextMachine(scalar_plan, escape, rules, TextIsa::kScalar), truth, 0, false) != truth) {
    Fail("a second pass changed the output");
  }
  return 0;
}
