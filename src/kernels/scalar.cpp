// The portable kernels: level 0 on every target, where the compiler may
// vectorise them for its baseline instruction set.
#include <algorithm>

#include "kernels/level.h"

namespace tidy {

void LookupScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  const TranslationTable& table = plan.table;
  for (std::size_t i = 0; i < count; ++i) bytes[i] = table[bytes[i]];
}

namespace kernels {

namespace {

void Identity(const TranslationPlan&, unsigned char*, std::size_t) {}

void OneByteScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  // A local, which no store to the bytes can change.
  const unsigned char byte = plan.byte;
  // Unconditional stores and one unsigned compare (32..126 become 0..94), so
  // the compiler can vectorise this where there is no kernel of our own.
  for (std::size_t i = 0; i < count; ++i) {
    bytes[i] = static_cast<unsigned char>(bytes[i] - 32u) > 94u ? byte : bytes[i];
  }
}

// The same with kept bytes, four compares whatever their number: the unused
// ones compare with the replacement byte itself, which no compare changes.
void OneByteKeptScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  // Locals, which no store to the bytes can change.
  const unsigned char byte = plan.byte;
  std::array<unsigned char, kMaxKept> kept;
  kept.fill(byte);
  std::copy_n(plan.kept.begin(), plan.kept_count, kept.begin());
  const auto [k0, k1, k2, k3] = kept;
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char x = bytes[i];
    // & rather than &&: no branches, so that it vectorises too.
    const bool replace = (static_cast<unsigned char>(x - 32u) > 94u) & (x != k0) & (x != k1) &
                         (x != k2) & (x != k3);
    bytes[i] = replace ? byte : x;
  }
}
static_assert(kMaxKept == 4);

void NulScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  const unsigned char byte = plan.byte;
  for (std::size_t i = 0; i < count; ++i) bytes[i] = bytes[i] == 0 ? byte : bytes[i];
}

}  // namespace

Kernel PortableKernel(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
      return Identity;
    case MappingKind::kNulOnly:
      return NulScalar;
    case MappingKind::kOneByte:
      return plan.kept_count == 0 ? OneByteScalar : OneByteKeptScalar;
    case MappingKind::kPeriodic:
    case MappingKind::kPrintableStays:
    case MappingKind::kLookup:
      return LookupScalar;
  }
  return LookupScalar;
}

extern const KernelLevel scalar_level{[] { return true; }, PortableKernel};

}  // namespace kernels
}  // namespace tidy
