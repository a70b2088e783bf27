#include "text/numbers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace tidy {
namespace {

// Mantissa digits beyond this many are dropped; 18 digits always fit in 64 bits.
constexpr std::int64_t kExactDigits = 18;
// Decimal exponents at which the value is taken as the largest or as zero.
constexpr std::int64_t kExponentLimit = 4933;
constexpr std::int64_t kExponentCap = 9999;

bool IsBlank(char byte) { return byte == ' ' || byte == '\t' || byte == '\n'; }
bool IsDigit(char byte) { return byte >= '0' && byte <= '9'; }

// 10^n for n >= 0. Up to 10^27 every step is exact in the 64-bit
// significand, so M * 10^k and M / 10^k round once and give the nearest value.
long double PowerOfTen(std::int64_t n) {
  if (n > 27) return std::pow(10.0L, static_cast<long double>(n));
  long double power = 1.0L;
  for (std::int64_t i = 0; i < n; ++i) power *= 10.0L;
  return power;
}

long double Scale(std::uint64_t mantissa, std::int64_t k) {
  long double value = static_cast<long double>(mantissa);
  if (k >= 0) return value * PowerOfTen(k);
  std::int64_t n = -k;
  // 10^n itself would overflow beyond about 10^4932; divide in two steps.
  constexpr std::int64_t kSafe = 4900;
  if (n > kSafe) {
    value /= PowerOfTen(n - kSafe);
    n = kSafe;
  }
  return value / PowerOfTen(n);
}

// The decimal number at the start of `text`; `*used` becomes its length, 0
// when the mantissa has no digit.
long double ScanDecimal(std::string_view text, std::size_t* used) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  std::uint64_t mantissa = 0;
  std::int64_t significant = 0;    // N: digits from the first non-zero one
  std::int64_t before_point = 0;   // significant digits before the point
  std::int64_t zeros_after_point = 0;  // zeros between the point and the first significant digit
  bool point = false;
  bool mantissa_digits = false;
  for (; i < text.size(); ++i) {
    const char byte = text[i];
    if (byte == '.' && !point) {
      point = true;
    } else if (IsDigit(byte)) {
      mantissa_digits = true;
      if (byte == '0' && significant == 0) {
        if (point) ++zeros_after_point;
        continue;
      }
      ++significant;
      if (significant <= kExactDigits) {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(byte - '0');
      }
      if (!point) ++before_point;
    } else {
      break;
    }
  }

  *used = mantissa_digits ? i : 0;

  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    bool exponent_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    const std::size_t first_digit = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentCap);
    }
    if (exponent_negative) exponent = -exponent;
    // A letter without digits is read but is no part of a well-formed number.
    if (mantissa_digits && i > first_digit) *used = i;
  }

  long double value = 0.0L;
  const std::int64_t point_position = before_point - zeros_after_point;  // P
  if (significant > 0) {
    const std::int64_t magnitude = point_position + exponent;
    if (magnitude >= kExponentLimit) {
      value = std::ldexp(1.0L, 127);
    } else if (magnitude > -kExponentLimit) {
      value = Scale(mantissa, magnitude - std::min(significant, kExactDigits));
    }
  }
  return negative ? -value : value;
}

int DigitValue(char byte) {
  if (IsDigit(byte)) return byte - '0';
  if (byte >= 'A' && byte <= 'Z') return byte - 'A' + 10;
  if (byte >= 'a' && byte <= 'z') return byte - 'a' + 10;
  return 99;
}

// The text after "&": an optional radix letter, digits, an optional suffix.
// `*used` becomes the length of all three; 0 without a digit or beyond 64 bits.
long double ScanRadix(std::string_view text, std::size_t* used) {
  *used = 0;
  std::size_t i = 0;
  std::uint64_t base = 8;
  if (i < text.size()) {
    switch (text[i]) {
      case 'H': case 'h': base = 16; ++i; break;
      case 'B': case 'b': base = 2; ++i; break;
      case 'O': case 'o': case 'Q': case 'q': base = 8; ++i; break;
      default: break;
    }
  }

  const std::size_t first_digit = i;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const auto digit = static_cast<std::uint64_t>(DigitValue(text[i]));
    if (digit >= base) break;
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return 0.0L;
    value = value * base + digit;
  }
  if (i == first_digit) return 0.0L;

  const char suffix = i < text.size() ? text[i] : '\0';
  const bool question = suffix == '?';
  const bool single_amp = suffix == '&' && (i + 1 >= text.size() || text[i + 1] != '&');
  const bool double_amp = suffix == '&' && !single_amp;
  std::size_t suffix_length = 0;
  if (suffix == '%' || single_amp) {
    suffix_length = 1;
  } else if (double_amp) {
    suffix_length = 2;
  } else if (question) {
    while (suffix_length < 3 && i + suffix_length < text.size() && text[i + suffix_length] == '?') {
      ++suffix_length;
    }
  }
  *used = i + suffix_length;

  const auto as_read = static_cast<std::int64_t>(value);
  std::int64_t result = as_read;
  if (question) {
    result = (value >> 63) != 0 ? 0 : as_read;
  } else if (text[first_digit] == '0' || (value >> 32) != 0 || double_amp) {
    result = as_read;
  } else if (value >= 0x10000 && (value & 0x80000000u) != 0) {
    result = as_read - (std::int64_t{1} << 32);
  } else if (value < 0x10000 && !single_amp && (value & 0x8000u) != 0) {
    result = as_read - 0x10000;
  }
  return static_cast<long double>(result);
}

// The rendered text, or the empty text when no memory can be had.
template <typename Make>
ByteString Guarded(Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return ByteString();
  }
}

}  // namespace

NumberScan ScanNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i == text.size()) return {};
  NumberScan scan;
  if (text[i] == '&') {
    scan.value = ScanRadix(text.substr(i + 1), &scan.used);
    if (scan.used != 0) scan.used += i + 1;
  } else {
    scan.value = ScanDecimal(text.substr(i), &scan.used);
    if (scan.used != 0) scan.used += i;
  }
  return scan;
}

long double ParseNumber(std::string_view text) { return ScanNumber(text).value; }

bool RoundToInt32(long double value, std::int32_t* result) {
  // Done by hand rather than through the current rounding mode, so that a
  // half always goes to the even neighbour.
  long double rounded = std::floor(value);
  const long double fraction = value - rounded;
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(rounded, 2.0L) != 0.0L)) {
    rounded += 1.0L;
  }
  if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) return false;
  *result = static_cast<std::int32_t>(rounded);
  return true;
}

ByteString NumberToText(long double value) {
  char buffer[64];
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15L) {
    auto magnitude = static_cast<std::uint64_t>(std::fabs(value));
    char* first = buffer + sizeof buffer;
    do {
      *--first = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    *--first = value < 0 ? '-' : ' ';
    return Guarded([&] { return ByteString(first, buffer + sizeof buffer); });
  }
  // Never rendered by this program; 15 significant digits are enough.
  buffer[0] = ' ';
  std::snprintf(buffer + 1, sizeof buffer - 1, "%.15LG", value);
  const char* first = buffer[1] == '-' ? buffer + 1 : buffer;
  return Guarded([&] { return ByteString(first); });
}

}  // namespace tidy
