// What the x86 levels of kernels share: the target attributes and the walk
// of the vector loops over a buffer.
//
// Each function that uses a level's instructions carries them as a target
// attribute, instead of its file being compiled with -mavx2 and the like:
// such a file also compiles inline and template code of the standard
// library, and the linker may keep that copy, with those instructions, for
// callers on every processor.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "kernels/level.h"

#define TIDY_TARGET(isa) __attribute__((target(isa)))
#define TIDY_SSE2 TIDY_TARGET("sse2")

namespace tidy::kernels::x86 {

inline unsigned char* AlignUp(unsigned char* p, std::uintptr_t width) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((width - address % width) % width);
}

inline unsigned char* AlignDown(unsigned char* p, std::uintptr_t width) {
  return p - reinterpret_cast<std::uintptr_t>(p) % width;
}

// A hint for the line 2 KiB below `p`, which a backward walk reaches soon.
// Prefetches retire at once, so they keep more lines coming from L3 than
// the loads alone, which wait in the reorder buffer. An address outside the
// buffer is harmless: a prefetch never faults.
TIDY_SSE2 inline void PrefetchBelow(const void* p) {
  constexpr std::uintptr_t kDistance = 2048;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) - kDistance),
               _MM_HINT_T0);
}

// The vector loops go a cache line at a time (two AVX2 or four SSE2 vectors),
// so that the loop's own work and its prefetch come once per line. They
// store aligned. The first and the last line are loaded before anything is
// written and stored at the end, covering the unaligned edges: no byte is
// translated twice, which matters because a translation applied twice need
// not give the same bytes. Need count >= kLine (WholeLines sees to it).
//
// The loops run from the end back to the start. A chunk that read() has just
// filled is larger than what stays of it in L2: its end is still there, its
// start already gone to L3. Going backwards finds the end before it is
// evicted, and leaves the start in L2 for write(), which copies forwards.
// They walk the two halves of the aligned part side by side, which keeps
// twice as many loads from L3 in flight as one walk does.
//
// The SSE2 and the AVX2 loop differ only in their types and instructions,
// and each level's file defines its own with this macro: a target attribute
// cannot come from a template argument.
constexpr std::size_t kLine = 64;

#define TIDY_DEFINE_WALK(Name, Target, Vec, LoadU, StoreU, Load, Store)                    \
  template <class Op>                                                                       \
  Target void Name(const Op& given, unsigned char* bytes, std::size_t count) {              \
    constexpr std::size_t kPer = kLine / sizeof(Vec);                                       \
    /* A copy of its own, which no store to the bytes can change, so its */                 \
    /* vectors stay in registers instead of being loaded again each time. */                \
    const Op op = given;                                                                    \
    auto* const first = reinterpret_cast<Vec*>(bytes);                                      \
    auto* const last = reinterpret_cast<Vec*>(bytes + count - kLine);                       \
    Vec head[kPer], tail[kPer];                                                             \
    for (std::size_t k = 0; k < kPer; ++k) {                                                \
      head[k] = LoadU(first + k);                                                           \
      tail[k] = LoadU(last + k);                                                            \
    }                                                                                       \
    auto* const low = reinterpret_cast<Vec*>(AlignUp(bytes, kLine));                        \
    const auto lines = static_cast<std::size_t>(                                            \
        (reinterpret_cast<Vec*>(AlignDown(bytes + count, kLine)) - low) / kPer);            \
    const std::size_t half = lines / 2;                                                     \
    Vec* const high = low + half * kPer;                                                    \
    auto step = [&op](Vec* at, const Vec* x) Target {                                       \
      for (std::size_t k = 0; k < kPer; ++k) {                                              \
        if constexpr (Op::kSkipsClean) {                                                    \
          if (!op.Changes(x[k])) continue;                                                  \
        }                                                                                   \
        Store(at + k, op(x[k]));                                                            \
      }                                                                                     \
    };                                                                                      \
    auto line = [&step](Vec* at) Target {                                                   \
      Vec x[kPer];                                                                          \
      for (std::size_t k = 0; k < kPer; ++k) x[k] = Load(at + k);                           \
      step(at, x);                                                                          \
    };                                                                                      \
    /* The upper half's extra line, when their number is odd. */                            \
    if (lines % 2 != 0) line(high + half * kPer);                                           \
    for (std::size_t i = half; i-- > 0;) {                                                  \
      Vec* const up = high + i * kPer;                                                      \
      Vec* const down = low + i * kPer;                                                     \
      PrefetchBelow(up);                                                                    \
      PrefetchBelow(down);                                                                  \
      Vec x[kPer], y[kPer];                                                                 \
      for (std::size_t k = 0; k < kPer; ++k) x[k] = Load(up + k);                           \
      for (std::size_t k = 0; k < kPer; ++k) y[k] = Load(down + k);                         \
      step(down, y);                                                                        \
      step(up, x);                                                                          \
    }                                                                                       \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(first + k, op(head[k]));                  \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(last + k, op(tail[k]));                   \
  }


// The vector loops need a whole line; shorter pieces take the portable kernel.
template <Kernel kLoop>
void WholeLines(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (count < kLine) return PortableKernel(plan)(plan, bytes, count);
  kLoop(plan, bytes, count);
}

}  // namespace tidy::kernels::x86
