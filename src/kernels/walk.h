// The walk of the vector loops over a buffer, which every family of vector
// kernels shares (x86.h, arm64_neon.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernels/level.h"

namespace tidy::kernels {

inline unsigned char* AlignUp(unsigned char* p, std::uintptr_t width) {
  const auto address = reinterpret_cast<std::uintptr_t>(p);
  return p + ((width - address % width) % width);
}

inline unsigned char* AlignDown(unsigned char* p, std::uintptr_t width) {
  return p - reinterpret_cast<std::uintptr_t>(p) % width;
}

// The vector loops go a cache line at a time (two AVX2 vectors, or four of 16
// bytes), so that the loop's own work and its prefetch come once per line. They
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
// The loops of the levels differ only in their types and instructions, and
// each level's file defines its own with this macro: a target attribute
// (x86.h) cannot come from a template argument; Target is empty where there
// is none (ARM64). The family's code gives PrefetchBelow(p), a hint for the
// line 2 KiB below p, in the namespace where the macro is used. The loops over the vectors of a line are unrolled
// by request: at -O2 GCC leaves them loops, over copies of the vectors on the
// stack.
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
    _Pragma("GCC unroll 8")                                                                 \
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
      _Pragma("GCC unroll 8")                                                               \
      for (std::size_t k = 0; k < kPer; ++k) {                                              \
        if constexpr (Op::kSkipsClean) {                                                    \
          if (!op.Changes(x[k])) continue;                                                  \
        }                                                                                   \
        Store(at + k, op(x[k]));                                                            \
      }                                                                                     \
    };                                                                                      \
    auto line = [&step](Vec* at) Target {                                                   \
      Vec x[kPer];                                                                          \
      _Pragma("GCC unroll 8")                                                               \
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
      _Pragma("GCC unroll 8")                                                               \
      for (std::size_t k = 0; k < kPer; ++k) x[k] = Load(up + k);                           \
      _Pragma("GCC unroll 8")                                                               \
      for (std::size_t k = 0; k < kPer; ++k) y[k] = Load(down + k);                         \
      step(down, y);                                                                        \
      step(up, x);                                                                          \
    }                                                                                       \
    _Pragma("GCC unroll 8")                                                                 \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(first + k, op(head[k]));                  \
    _Pragma("GCC unroll 8")                                                                 \
    for (std::size_t k = 0; k < kPer; ++k) StoreU(last + k, op(tail[k]));                   \
  }

// The vector loops need a whole line; shorter pieces take the portable kernel.
template <Kernel kLoop>
void WholeLines(const TranslationPlan& plan, unsigned char* bytes, std::size_t count) {
  if (count < kLine) return PortableKernel(plan)(plan, bytes, count);
  kLoop(plan, bytes, count);
}

}  // namespace tidy::kernels
