// Lookups in the generated tables: binary searches over sorted arrays, no
// allocation, usable in constant expressions.
#pragma once

#include <cstddef>
#include <string_view>

#include "textmachine/char_class.h"
#include "textmachine/unicode_data.h"

namespace tidy::unicode {

// The class of any value; above U+10FFFF (no character) kPlain.
constexpr CharClass ClassOf(char32_t point) noexcept {
  std::size_t low = 0;
  std::size_t high = std::size(kCharRanges);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (kCharRanges[mid].last < point) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < std::size(kCharRanges) && kCharRanges[low].first <= point ? kCharRanges[low].cls
                                                                          : CharClass::kPlain;
}

// Whether `base` followed by `selector` is a standardized or emoji variation
// sequence.
constexpr bool IsVariationSequence(char32_t base, char32_t selector) noexcept {
  std::size_t low = 0;
  std::size_t high = std::size(kVariationPairs);
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const VariationPair& pair = kVariationPairs[mid];
    if (pair.base < base || (pair.base == base && pair.selector < selector)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low < std::size(kVariationPairs) && kVariationPairs[low].base == base &&
         kVariationPairs[low].selector == selector;
}

}  // namespace tidy::unicode
