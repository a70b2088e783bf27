// The plan: which kind of mapping a table is, and the kernel of the best
// level that has one for it, chosen once from this build's list of levels.
#include <array>
#include <cstdint>
#include <iterator>

#include "kernels/kernel_levels.h"
#include "kernels/level.h"
#include "kernels/level_list.h"

namespace tidy {

namespace kernels {
#define TIDY_DECLARE_LEVEL(name, file) extern const KernelLevel file##_level;
TIDY_KERNEL_LEVELS(TIDY_DECLARE_LEVEL)
#undef TIDY_DECLARE_LEVEL
}  // namespace kernels

namespace {

using kernels::KernelLevel;
using kernels::ValueAt;

#define TIDY_NAMED_LEVEL(name, file) levels::Named<KernelLevel>{#name, &kernels::file##_level},
constexpr levels::Named<KernelLevel> kNamed[] = {TIDY_KERNEL_LEVELS(TIDY_NAMED_LEVEL)};
#undef TIDY_NAMED_LEVEL
constexpr levels::List<KernelLevel, Isa, std::size(kNamed)> kLevels(kNamed);

}  // namespace

std::span<const Isa> AllIsas() { return kLevels.All(); }

bool IsaSupported(Isa isa) { return kLevels.Supported(isa); }

Isa BestIsa() {
  static const Isa best = kLevels.Best();
  return best;
}

std::string_view IsaName(Isa isa) { return kLevels.Name(isa); }

namespace {

// The shortest period of the bytes that 0-31 and 127-255 become, in the order
// of their positions; 0 when it is longer than kMaxPeriod.
std::uint8_t PeriodOf(const TranslationTable& table) {
  constexpr std::size_t kPositions = 161;
  for (std::size_t length = 1; length <= kMaxPeriod; ++length) {
    bool repeats = true;
    for (std::size_t p = length; p < kPositions && repeats; ++p) {
      repeats = table[ValueAt(p)] == table[ValueAt(p - length)];
    }
    if (repeats) return static_cast<std::uint8_t>(length);
  }
  return 0;
}

bool IsPrintable(unsigned value) { return value >= 32 && value <= 126; }

// Fills in the kind and what its kernel needs.
void Recognise(TranslationPlan& plan) {
  const TranslationTable& table = plan.table;
  bool nul_only = true;  // every byte but NUL stays
  bool printable_stay = true;
  int first_change = -1;
  for (unsigned value = 0; value < 256; ++value) {
    const bool stays = table[value] == value;
    if (value != 0) nul_only = nul_only && stays;
    if (IsPrintable(value)) printable_stay = printable_stay && stays;
    if (!stays && first_change < 0) first_change = static_cast<int>(value);
  }
  if (nul_only) {
    plan.byte = table[0];
    plan.kind = plan.byte == 0 ? MappingKind::kIdentity : MappingKind::kNulOnly;
    return;
  }
  plan.kind = MappingKind::kLookup;
  if (!printable_stay) return;
  // One replacement byte, named by the first byte that changes, and a few
  // bytes outside 32..126 that stay.
  const unsigned char byte = table[static_cast<std::size_t>(first_change)];
  bool one_byte = true;
  for (unsigned value = 0; value < 256 && one_byte; ++value) {
    if (IsPrintable(value) || table[value] == byte) continue;
    one_byte = table[value] == value && plan.kept_count < kMaxKept;
    if (one_byte) plan.kept[plan.kept_count++] = static_cast<unsigned char>(value);
  }
  if (one_byte) {
    plan.byte = byte;
    plan.kind = MappingKind::kOneByte;
    return;
  }
  plan.kept_count = 0;
  plan.period = PeriodOf(table);
  plan.kind = plan.period != 0 ? MappingKind::kPeriodic : MappingKind::kPrintableStays;
}

}  // namespace

TranslationPlan MakePlan(const TranslationTable& table, Isa isa) {
  TranslationPlan plan;
  plan.table = table;
  Recognise(plan);
  if (!IsaSupported(isa)) isa = BestIsa();
  // The best level at or below `isa` that the processor runs and that has a
  // kernel of this kind; level 0 has one for every kind.
  for (std::size_t level = static_cast<std::size_t>(isa) + 1; level-- > 0;) {
    const Isa at = kLevels.All()[level];
    if (!kLevels.Supported(at)) continue;
    if (const Kernel kernel = kLevels[at].kernel_for(plan)) {
      plan.isa = at;
      plan.kernel = kernel;
      break;
    }
  }
  return plan;
}

}  // namespace tidy
