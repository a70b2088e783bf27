// What each level of kernels gives the plan (plan.cpp). A level is one file,
// named in this build's list of levels (kernels/kernel_levels.h, which CMake
// makes from TIDY_KERNEL_LEVELS), that defines a KernelLevel object
// <file>_level in this namespace.
#pragma once

#include <cstddef>

#include "kernels/kernels.h"

namespace tidy::kernels {

struct KernelLevel {
  // Whether this processor runs the level's instructions.
  bool (*supported)();
  // The level's kernel for `plan`, or none when it has no kernel of that
  // kind: the level below is asked then. Level 0 has one for every plan.
  Kernel (*kernel_for)(const TranslationPlan& plan);
};

// The portable kernel for `plan`, level 0's; the vector kernels use it for
// pieces shorter than their loops take.
Kernel PortableKernel(const TranslationPlan& plan);

// Where byte values 0-31 and 127-255 stand in the order in which a
// replacement text is laid over them: 0-160.
constexpr std::size_t PositionOf(std::size_t value) { return value < 32 ? value : value - 95; }
constexpr std::size_t ValueAt(std::size_t position) {
  return position < 32 ? position : position + 95;
}

}  // namespace tidy::kernels
