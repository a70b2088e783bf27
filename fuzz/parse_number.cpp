// ParseNumber and the rounding of an "ichar" value against a second reading
// of the rules (number_model.h), for every text the model can decide.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/number_model.h"
#include "text/numbers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tidy;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const fuzzing::ModelNumber want = fuzzing::ModelParseNumber(text);
  const long double got = ParseNumber(text);
  if (!fuzzing::Agrees(want, got)) {
    std::fprintf(stderr, "ParseNumber gave %.21Lg, the model %.21Lg\n", got, want.value);
    std::abort();
  }
  std::int32_t rounded = 0, model_rounded = 0;
  const bool fits = RoundToInt32(got, &rounded);
  if (fits != fuzzing::ModelRound(got, &model_rounded) || (fits && rounded != model_rounded)) {
    std::fprintf(stderr, "RoundToInt32(%.21Lg) gave %d (%d), the model %d\n", got, rounded,
                 fits, model_rounded);
    std::abort();
  }
  return 0;
}
