// The fast forms of the byte translation. A table says what each byte value
// becomes; a plan recognises which kind of mapping the table is, once, and
// picks the kernel that gives exactly the table's bytes on this processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tidy {

// A byte-for-byte translation compiled from the two sets.
using TranslationTable = std::array<unsigned char, 256>;

enum class MappingKind : std::uint8_t {
  kIdentity,  // every byte stays
  kNulOnly,   // NUL becomes `byte`, all else stays
  kOneByte,   // bytes below 32 or above 126 become `byte`, except the `kept`
              // ones, which stay like 32-126
  kPeriodic,  // 32-126 stay; the others, in increasing order (0-31, then
              // 127-255), take the bytes of a text of `period` bytes, repeated
  kPrintableStays,  // 32-126 stay, the others become any bytes
  kLookup,          // anything else: a full 256-entry lookup
};

// Instruction sets, in increasing order; a kernel uses the best one at or
// below the level it is asked for that has a kernel of that kind.
enum class Isa : std::uint8_t { kScalar, kSse2, kAvx2, kAvx512Vbmi };

// The most bytes outside 32-126 that a kOneByte mapping may leave unchanged,
// and the longest period of a kPeriodic one.
inline constexpr std::size_t kMaxKept = 4;
inline constexpr std::size_t kMaxPeriod = 64;

struct TranslationPlan {
  MappingKind kind = MappingKind::kLookup;
  Isa isa = Isa::kScalar;
  unsigned char byte = 0;
  std::uint8_t kept_count = 0;
  std::array<unsigned char, kMaxKept> kept{};
  std::uint8_t period = 0;
  TranslationTable table{};

  unsigned char operator[](std::size_t value) const { return table[value]; }
  operator const TranslationTable&() const { return table; }
};

// Whether this processor has `isa` and this build lets the kernels use it
// (a build may cap them at a lower level, to see what other processors get).
bool IsaSupported(Isa isa);
// The best instruction set this build and this processor can run.
Isa BestIsa();
std::string_view IsaName(Isa isa);

// The plan for `table`, with kernels of at most `isa` (lowered to what the
// processor supports).
TranslationPlan MakePlan(const TranslationTable& table, Isa isa = BestIsa());

// Translates `count` bytes in place; any address, any count.
void ApplyPlan(const TranslationPlan& plan, unsigned char* bytes, std::size_t count);

}  // namespace tidy
