// The NEON level of ARM64: one byte (with kept bytes), NUL alone, and any
// table at all by tbl and tbx, 16 bytes a vector. Every ARMv8-A processor
// has NEON, so the level needs no check at run time, and it is written with
// intrinsics so that its speed does not depend on the compiler vectorising
// anything (distributions build at -O2).
#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "kernels/walk.h"

namespace tidy::kernels::arm64 {

namespace {

// A hint for the line 2 KiB below `p`, which the backward walk reaches soon
// (walk.h); a prefetch never faults, wherever it points. The empty asm hides
// where the hint's address comes from: otherwise GCC walks the loop with that
// address as its base, the loads and stores at 2 KiB and more above it, out
// of reach of ldp/stp (at most 1008), and stores each vector by a str of its
// own, which costs Neoverse N1 a quarter more per line (llvm-mca).
inline void PrefetchBelow(const void* p) {
  constexpr std::uintptr_t kDistance = 2048;
  auto address = reinterpret_cast<std::uintptr_t>(p);
  asm("" : "+r"(address));
  __builtin_prefetch(reinterpret_cast<const void*>(address - kDistance));
}

// The walk's loads and stores: NEON has no aligned forms of its own.
inline uint8x16_t Load(const uint8x16_t* p) {
  return vld1q_u8(reinterpret_cast<const std::uint8_t*>(p));
}
inline void Store(uint8x16_t* p, uint8x16_t v) { vst1q_u8(reinterpret_cast<std::uint8_t*>(p), v); }

inline uint8x16_t Splat(unsigned char byte) { return vdupq_n_u8(byte); }

// Bytes 32..126: x - 32 is below 95 for them alone, as an unsigned byte.
inline uint8x16_t Printable(uint8x16_t x) {
  return vcltq_u8(vsubq_u8(x, vdupq_n_u8(32)), vdupq_n_u8(95));
}

// The bytes outside 32..126 become `byte`, but for up to four kept ones,
// each found by a compare of its own.
template <int kKept>
struct NeonOneByte {
  static constexpr bool kSkipsClean = false;
  uint8x16_t byte;
  uint8x16_t kept[kKept > 0 ? kKept : 1];

  explicit NeonOneByte(const TranslationPlan& plan) : byte(Splat(plan.byte)) {
    for (int k = 0; k < kKept; ++k) kept[k] = Splat(plan.kept[k]);
  }
  uint8x16_t operator()(uint8x16_t x) const {
    uint8x16_t stays = Printable(x);
    for (int k = 0; k < kKept; ++k) stays = vorrq_u8(stays, vceqq_u8(x, kept[k]));
    return vbslq_u8(stays, x, byte);
  }
};

// Kept bytes of one high nibble (TAB, LF and CR) by one tbx into the range
// test: x - 32, which is below 95 for the bytes that stay, is overwritten in
// the lanes of the row by 0 for the bytes of the row that stay and by 255 for
// the others. tbx leaves the lanes alone where the index is 16 or more, so x
// less the row's first byte is the index as it is.
template <bool kFirstRow>
struct NeonOneByteRow {
  static constexpr bool kSkipsClean = false;
  uint8x16_t byte;
  uint8x16_t row_start;
  uint8x16_t row_stays;

  explicit NeonOneByteRow(const TranslationPlan& plan)
      : byte(Splat(plan.byte)), row_start(Splat(static_cast<unsigned char>(plan.kept[0] & 0xF0))) {
    alignas(16) std::uint8_t in_range[16];
    for (unsigned low = 0; low < 16; ++low) {
      const unsigned value = (plan.kept[0] & 0xF0u) + low;
      bool stays = value >= 32 && value <= 126;
      for (std::size_t k = 0; k < plan.kept_count; ++k) stays = stays || plan.kept[k] == value;
      in_range[low] = stays ? 0 : 255;
    }
    row_stays = vld1q_u8(in_range);
  }
  uint8x16_t operator()(uint8x16_t x) const {
    const uint8x16_t in_row = kFirstRow ? x : vsubq_u8(x, row_start);
    const uint8x16_t from_32 = vqtbx1q_u8(vsubq_u8(x, vdupq_n_u8(32)), row_stays, in_row);
    return vbslq_u8(vcltq_u8(from_32, vdupq_n_u8(95)), x, byte);
  }
};

struct NeonNul {
  static constexpr bool kSkipsClean = false;
  uint8x16_t byte;
  uint8x16_t operator()(uint8x16_t x) const { return vbslq_u8(vceqzq_u8(x), byte, x); }
};

// Any table: tbl over the four registers of bytes 0..63, then tbx over each
// further quarter by x less its first byte. tbl gives 0 and tbx leaves the
// lane alone where the index is 64 or more, so each lane takes its value
// from the one quarter that holds it. The table takes 16 of the 32 vector
// registers. Where the bytes 32..126 stay (`kSkips`), a vector of printable
// bytes, most of a text file, is neither computed nor stored.
template <bool kSkips>
struct NeonTable {
  static constexpr bool kSkipsClean = kSkips;
  uint8x16x4_t quarter[4];

  explicit NeonTable(const TranslationTable& table) {
    for (int q = 0; q < 4; ++q) {
      const std::uint8_t* at = table.data() + 64 * q;
      quarter[q] = {{vld1q_u8(at), vld1q_u8(at + 16), vld1q_u8(at + 32), vld1q_u8(at + 48)}};
    }
  }
  static bool Changes(uint8x16_t x) { return vminvq_u8(Printable(x)) == 0; }
  uint8x16_t operator()(uint8x16_t x) const {
    // One constant for the three indices, so that the table, the line's
    // vectors and their results fit in the registers without spills.
    const uint8x16_t quarter_size = vdupq_n_u8(64);
    uint8x16_t result = vqtbl4q_u8(quarter[0], x);
    for (int q = 1; q < 4; ++q) {
      x = vsubq_u8(x, quarter_size);
      result = vqtbx4q_u8(result, quarter[q], x);
    }
    return result;
  }
};

TIDY_DEFINE_WALK(RunNeon, , uint8x16_t, Load, Store, Load, Store)

// Whether the kept bytes of `plan` have one high nibble.
bool KeptInOneRow(const TranslationPlan& plan) {
  for (std::size_t k = 0; k < plan.kept_count; ++k) {
    if ((plan.kept[k] ^ plan.kept[0]) & 0xF0) return false;
  }
  return plan.kept_count > 0;
}

void OneByteNeon(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  auto run = [&](const auto& op) { RunNeon(op, bytes, count); };
  if (plan.kept_count > 1 && KeptInOneRow(plan)) {
    if (plan.kept[0] < 16) return run(NeonOneByteRow<true>(plan));
    return run(NeonOneByteRow<false>(plan));
  }
  switch (plan.kept_count) {
    case 0:
      return run(NeonOneByte<0>(plan));
    case 1:
      return run(NeonOneByte<1>(plan));
    case 2:
      return run(NeonOneByte<2>(plan));
    case 3:
      return run(NeonOneByte<3>(plan));
    default:
      return run(NeonOneByte<4>(plan));
  }
}
static_assert(kMaxKept == 4);

void NulNeon(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunNeon(NeonNul{Splat(plan.byte)}, bytes, count);
}

void PrintableStaysNeon(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunNeon(NeonTable<true>(plan.table), bytes, count);
}

void LookupNeon(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  RunNeon(NeonTable<false>(plan.table), bytes, count);
}

Kernel KernelFor(const TranslationPlan& plan) {
  switch (plan.kind) {
    case MappingKind::kIdentity:
      return nullptr;
    case MappingKind::kNulOnly:
      return WholeLines<NulNeon>;
    case MappingKind::kOneByte:
      return WholeLines<OneByteNeon>;
    case MappingKind::kPeriodic:
    case MappingKind::kPrintableStays:
      return WholeLines<PrintableStaysNeon>;
    case MappingKind::kLookup:
      return WholeLines<LookupNeon>;
  }
  return nullptr;
}

}  // namespace

}  // namespace tidy::kernels::arm64

namespace tidy::kernels {
extern const KernelLevel arm64_neon_level{[] { return true; }, arm64::KernelFor};
}  // namespace tidy::kernels
