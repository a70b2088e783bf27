// The fast forms of the byte translation. A table says what each byte value
// becomes; a plan recognises which kind of mapping the table is, once, and
// picks the kernel that gives exactly the table's bytes on this processor.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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

// A level of kernels: its place in this build's list of levels, lowest first
// (TIDY_KERNEL_LEVELS in CMakeLists.txt, for the target's processor family).
// The portable kernels are level 0 on every target; the levels above use an
// instruction set each, and a plan uses the best one at or below the level
// it is asked for that has a kernel of its kind.
enum class Isa : std::uint8_t { kScalar = 0 };

// The most bytes outside 32-126 that a kOneByte mapping may leave unchanged,
// and the longest period of a kPeriodic one.
inline constexpr std::size_t kMaxKept = 4;
inline constexpr std::size_t kMaxPeriod = 64;

struct TranslationPlan;
// Translates `count` bytes in place as `plan` says; any address, any count.
using Kernel = void (*)(const TranslationPlan& plan, unsigned char* bytes, std::size_t count);
// The full lookup in portable code, which gives any table's bytes.
void LookupScalar(const TranslationPlan& plan, unsigned char* bytes, std::size_t count);

struct TranslationPlan {
  MappingKind kind = MappingKind::kLookup;
  Isa isa = Isa::kScalar;
  unsigned char byte = 0;
  std::uint8_t kept_count = 0;
  std::array<unsigned char, kMaxKept> kept{};
  std::uint8_t period = 0;
  TranslationTable table{};
  Kernel kernel = LookupScalar;  // chosen by MakePlan

  unsigned char operator[](std::size_t value) const { return table[value]; }
  operator const TranslationTable&() const { return table; }
};

// Every level of this build, lowest first; a build capped at a lower level
// (TIDY_KERNEL_CAP, to see what older processors get) has none above it.
std::span<const Isa> AllIsas();
// Whether this build has `isa` and this processor runs it.
bool IsaSupported(Isa isa);
// The best level this build and this processor can run.
Isa BestIsa();
// Its name in the list: "scalar", "avx2", ...
std::string_view IsaName(Isa isa);

// The plan for `table`, with kernels of at most `isa` (lowered to what the
// processor supports).
TranslationPlan MakePlan(const TranslationTable& table, Isa isa = BestIsa());

// Translates `count` bytes in place; any address, any count.
inline void ApplyPlan(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  plan.kernel(plan, bytes, count);
}

}  // namespace tidy
