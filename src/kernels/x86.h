// What the x86 levels of kernels share: the target attributes and the
// prefetch of the walk (walk.h).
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

#include "kernels/walk.h"

#define TIDY_TARGET(isa) __attribute__((target(isa)))
#define TIDY_SSE2 TIDY_TARGET("sse2")

namespace tidy::kernels::x86 {

// A hint for the line 2 KiB below `p`, which a backward walk reaches soon.
// Prefetches retire at once, so they keep more lines coming from L3 than
// the loads alone, which wait in the reorder buffer. An address outside the
// buffer is harmless: a prefetch never faults.
TIDY_SSE2 inline void PrefetchBelow(const void* p) {
  constexpr std::uintptr_t kDistance = 2048;
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) - kDistance),
               _MM_HINT_T0);
}

}  // namespace tidy::kernels::x86
