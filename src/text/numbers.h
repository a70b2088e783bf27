// Reading numbers from text and writing them as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/byte_string.h"

namespace tidy {

// The number at the start of `text` (after spaces, tabs and line feeds):
// decimal with fraction and exponent, or "&" with an optional radix letter
// and a suffix. 0 when the text does not begin with a number. Never fails.
long double ParseNumber(std::string_view text);

// ParseNumber's reading of a text, with where the number ends.
struct NumberScan {
  long double value = 0.0L;
  // Bytes taken: the blanks before the number, the number and its suffix. 0
  // when the text does not begin with a well-formed number: no digit, a radix
  // number beyond 64 bits. An exponent letter without digits is not taken.
  std::size_t used = 0;
};
NumberScan ScanNumber(std::string_view text);

// Rounds to the nearest 32-bit signed integer, a value exactly halfway going
// to the even neighbour. False when the value has no 32-bit integer.
bool RoundToInt32(long double value, std::int32_t* result);

// Decimal text of an integral value: a space (or "-") in the sign position,
// then the digits without leading zeros: 4 gives " 4", -7 gives "-7".
ByteString NumberToText(long double value);

}  // namespace tidy
