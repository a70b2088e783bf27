// The translation kernels alone, on one chunk in place, in bytes per second,
// for each setting and each kernel this processor can run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "kernels/kernels.h"
#include "driver/translation.h"

namespace {

struct Setting {
  const char* name;
  std::string text;
  bool crlf;
  std::string kept = "";  // bytes below 32 or above 126 that stay, as with -lines
};

std::string LongText(std::size_t length) {
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

// 161 bytes that repeat only after 124: the letters and digits, then the
// same backwards.
std::string Unrepeated() {
  std::string forth = LongText(62);
  std::string text = forth + std::string(forth.rbegin(), forth.rend()) + forth;
  return text.substr(0, 161);
}

tidy::TranslationTable TableFor(const Setting& setting) {
  tidy::FilterSettings settings;
  settings.ReplacementText = setting.text;
  settings.CrlfFlag = setting.crlf ? 1 : 0;
  tidy::ErrorNumber error;
  // The kept bytes stay; the kernel's speed does not depend on which bytes
  // the others become.
  tidy::TranslationTable table =
      tidy::PlanTranslation(tidy::BuildReplaceSets(error, settings)).table;
  for (const char kept : setting.kept) table[static_cast<unsigned char>(kept)] = static_cast<unsigned char>(kept);
  return table;
}

// Random bytes, or printable text with a line end every 77 bytes (what
// `base64 -w 76` gives).
std::vector<unsigned char> Chunk(bool text) {
  std::vector<unsigned char> chunk(tidy::kChunkBytes);
  std::mt19937 gen(1);
  const std::string alphabet = LongText(62) + "+/";
  for (std::size_t i = 0; i < chunk.size(); ++i) {
    chunk[i] = !text ? static_cast<unsigned char>(gen())
               : i % 77 == 76 ? '\n'
                              : static_cast<unsigned char>(alphabet[gen() % 64]);
  }
  return chunk;
}

void Translate(benchmark::State& state, tidy::TranslationPlan plan, bool text) {
  const std::vector<unsigned char> input = Chunk(text);
  std::vector<unsigned char> chunk = input;
  for (auto _ : state) {
    // Each pass on the input itself: translated bytes would let kernels
    // that skip unchanged vectors skip them all.
    state.PauseTiming();
    std::copy(input.begin(), input.end(), chunk.begin());
    state.ResumeTiming();
    tidy::ApplyPlan(plan, chunk.data(), chunk.size());
    benchmark::DoNotOptimize(chunk.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * tidy::kChunkBytes);
}

}  // namespace

int main(int argc, char** argv) {
  const Setting settings[] = {
      {"none", " ", false},
      {"-char=.", ".", false},
      {"-ichar=0", std::string(1, '\0'), false},
      {"-crlf", " ", true},
      {"-lines", " ", false, "\t\n\r"},
      {"-char=ab", "ab", false},
      {"-char=<16>", LongText(16), false},
      {"-char=<32>", LongText(32), false},
      {"-char=<64>", LongText(64), false},
      {"-char=161/62", LongText(161), false},
      {"-char=161/124", Unrepeated(), false},
      {"-lines_-char=ab", "ab", false, "\t\n\r"},
      {"-crlf_-char=xyz", "xyz", true},
  };
  for (const Setting& setting : settings) {
    const tidy::TranslationTable table = TableFor(setting);
    for (const tidy::Isa isa : tidy::AllIsas()) {
      if (!tidy::IsaSupported(isa)) continue;
      const tidy::TranslationPlan plan = tidy::MakePlan(table, isa);
      // A level without a kernel of its own runs the one below; measure each kernel once.
      if (plan.isa != isa) continue;
      for (const bool text : {false, true}) {
        const std::string name = std::string(setting.name) + "/" +
                                 std::string(tidy::IsaName(isa)) + (text ? "/text" : "/random");
        benchmark::RegisterBenchmark(name.c_str(), Translate, plan, text);
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
