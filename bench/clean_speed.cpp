// The text machine alone, in memory: how many bytes a second "-lines -utf8
// -esc" cleans of the first chunk of a file, handed over again and again.
// Separates the machine's own cost from that of the reads and writes.
//
//   clean_speed FILE [ROUNDS] [LEVEL] [RULES]
//
// LEVEL a text level (the best by default, also for "best"); RULES the rules
// on top of -utf8 -esc, any of "safe", "sgr", "drop" and "check" joined by
// commas ("check" reads and reports to nowhere, for -check).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver_state.h"
#include "driver/translation.h"
#include "textmachine/check_report.h"
#include "textmachine/machine.h"

namespace {

class NoLines : public tidy::CheckSink {
 public:
  void Finding(std::string_view) override {}
  void Summary(std::string_view) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: clean_speed FILE [ROUNDS] [LEVEL] [RULES]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 1000;
  tidy::TextIsa level = tidy::BestTextIsa();
  for (const tidy::TextIsa isa : tidy::AllTextIsas()) {
    if (argc > 3 && tidy::TextIsaName(isa) == argv[3]) level = isa;
  }
  const std::string words = argc > 4 ? argv[4] : "";
  const auto has = [&](const char* word) { return words.find(word) != std::string::npos; };
  const tidy::TextRules rules{true, true, has("safe"), has("sgr"), has("drop")};
  const bool check = has("check");
  std::ifstream file(argv[1], std::ios::binary);
  std::vector<unsigned char> original(tidy::kChunkBytes);
  file.read(reinterpret_cast<char*>(original.data()), static_cast<std::streamsize>(original.size()));
  original.resize(static_cast<std::size_t>(file.gcount()));
  tidy::FilterSettings settings;
  settings.LinesFlag = 1;
  tidy::ErrorNumber error;
  const tidy::ReplaceSets sets = tidy::BuildReplaceSets(error, settings);
  const tidy::TranslationPlan plan =
      tidy::MakePlan(tidy::CompileTable(sets.ReplaceFromSet.View(), sets.ReplaceToSet.View()));
  std::vector<unsigned char> work(original.size());
  double best = 1e9;
  for (int kind = 0; kind < 2; ++kind) {
    for (int r = 0; r < 3; ++r) {
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < rounds; ++i) {
        std::memcpy(work.data(), original.data(), work.size());
        if (kind == 1) {
          tidy::TextMachine machine(plan, tidy::EscapeReplacement(sets), rules, level);
          if (check) {
            NoLines sink;
            tidy::CheckReport report(tidy::CheckSettings{tidy::CheckFormat::kText, true}, sink);
            report.StartFile("-");
            machine.Check(work.data(), work.size(), true, report);
          } else {
            machine.CleanTo(work.data(), work.size(), work.data(), true);
          }
        }
      }
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
      std::printf("%s: %.3f s for %d x %zu bytes (%.2f GB/s)\n", kind ? "copy+clean" : "copy",
                  took.count(), rounds, work.size(),
                  static_cast<double>(work.size()) * rounds / took.count() / 1e9);
    }
  }
}
