// The translation kernels alone, on one chunk in place, in bytes per second,
// for each setting and each kernel this processor can run.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "driver/driver_state.h"
#include "driver/kernels.h"
#include "driver/translation.h"

namespace {

struct Setting {
  const char* name;
  std::string text;
  bool crlf;
};

std::string LongText() {
  const std::string alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  for (std::size_t i = 0; i < 161; ++i) text += alphabet[i % alphabet.size()];
  return text;
}

tidy::TranslationTable TableFor(const Setting& setting) {
  tidy::ResetDriverState();
  tidy::Driver().settings.ReplacementText = setting.text;
  tidy::Driver().settings.CrlfFlag = setting.crlf ? 1 : 0;
  tidy::BuildReplaceSets();
  return tidy::Driver().Table.table;
}

void Translate(benchmark::State& state, tidy::TranslationPlan plan) {
  std::vector<unsigned char> chunk(tidy::kChunkBytes);
  std::mt19937 gen(1);
  for (unsigned char& byte : chunk) byte = static_cast<unsigned char>(gen());
  for (auto _ : state) {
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
      {"-char=ab", "ab", false},
      {"-char=<161>", LongText(), false},
      {"-crlf_-char=xyz", "xyz", true},
  };
  for (const Setting& setting : settings) {
    const tidy::TranslationTable table = TableFor(setting);
    for (tidy::Isa isa : {tidy::Isa::kScalar, tidy::Isa::kSse2, tidy::Isa::kAvx2,
                          tidy::Isa::kAvx512Vbmi}) {
      if (!tidy::IsaSupported(isa)) continue;
      const tidy::TranslationPlan plan = tidy::MakePlan(table, isa);
      // A level without a kernel of its own runs the one below; measure each kernel once.
      if (plan.isa != isa) continue;
      const std::string name = std::string(setting.name) + "/" + std::string(tidy::IsaName(isa));
      benchmark::RegisterBenchmark(name.c_str(), Translate, plan);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
