// A second, deliberately plain reading of numeric text, written from the rules
// rather than from numbers.cpp: the text is first cut into its parts (sign,
// digits, point, exponent, radix letter, suffix), and the decimal value is
// left to strtold, which rounds correctly. Used to check ParseNumber and the
// "ichar" decision.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tidy::fuzzing {

enum class Certainty {
  kExact,      // ParseNumber must give this value bit for bit, sign included
  kClose,      // within a few units in the last place (10^k beyond exact powers)
  kUndecided,  // a subnormal result: not checked
};

struct ModelNumber {
  long double value = 0.0L;
  Certainty certainty = Certainty::kExact;
};

namespace model_detail {

inline bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
inline bool Digit(char c) { return c >= '0' && c <= '9'; }

inline int RadixDigit(char c) {
  if (Digit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 1000;
}

inline ModelNumber Radix(std::string_view s) {
  std::size_t at = 0;
  unsigned base = 8;
  if (at < s.size()) {
    const char letter = s[at];
    if (letter == 'H' || letter == 'h') base = 16;
    if (letter == 'B' || letter == 'b') base = 2;
    const bool octal = letter == 'O' || letter == 'o' || letter == 'Q' || letter == 'q';
    if (base != 8 || octal) ++at;
  }
  const std::size_t first = at;
  unsigned __int128 u = 0;
  bool too_wide = false;
  while (at < s.size() && RadixDigit(s[at]) < static_cast<int>(base)) {
    u = u * base + static_cast<unsigned>(RadixDigit(s[at]));
    if (u >> 64 != 0) too_wide = true;
    ++at;
  }
  if (at == first || too_wide) return {0.0L, Certainty::kExact};
  // The suffix: "%", "&" or "&&", or one to three "?".
  std::string suffix;
  if (at < s.size() && s[at] == '%') {
    suffix = "%";
  } else if (at < s.size() && s[at] == '&') {
    suffix = at + 1 < s.size() && s[at + 1] == '&' ? "&&" : "&";
  } else {
    while (at < s.size() && s[at] == '?' && suffix.size() < 3) suffix += s[at++];
  }
  const auto v = static_cast<std::uint64_t>(u);
  const auto as_read = static_cast<std::int64_t>(v);
  std::int64_t result;
  if (!suffix.empty() && suffix[0] == '?') {
    result = (v & (std::uint64_t{1} << 63)) != 0 ? 0 : as_read;
  } else if (s[first] == '0') {
    result = as_read;
  } else if (v > 0xFFFFFFFFull || suffix == "&&") {
    result = as_read;
  } else if (v >= 65536 && (v & 0x80000000ull) != 0) {
    result = as_read - 4294967296LL;
  } else if (v < 65536 && suffix != "&" && (v & 0x8000ull) != 0) {
    result = as_read - 65536;
  } else {
    result = as_read;
  }
  return {static_cast<long double>(result), Certainty::kExact};
}

inline ModelNumber Decimal(std::string_view s) {
  std::size_t at = 0;
  bool negative = false;
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) negative = s[at++] == '-';
  std::string whole, fraction;
  bool point = false;
  while (at < s.size() && (Digit(s[at]) || (s[at] == '.' && !point))) {
    if (s[at] == '.') {
      point = true;
    } else {
      (point ? fraction : whole) += s[at];
    }
    ++at;
  }
  long exponent = 0;
  if (!(whole.empty() && fraction.empty()) && at < s.size() &&
      std::string_view("EeDd").find(s[at]) != std::string_view::npos) {
    ++at;
    bool exponent_negative = false;
    if (at < s.size() && (s[at] == '+' || s[at] == '-')) exponent_negative = s[at++] == '-';
    std::string digits;
    while (at < s.size() && Digit(s[at])) digits += s[at++];
    digits.erase(0, digits.find_first_not_of('0'));
    exponent = digits.size() > 4 ? 9999 : digits.empty() ? 0 : std::min(std::stol(digits), 9999L);
    if (exponent_negative) exponent = -exponent;
  }
  ModelNumber number{0.0L, Certainty::kExact};
  const std::string all = whole + fraction;
  const std::size_t first_nonzero = all.find_first_not_of('0');
  if (first_nonzero != std::string::npos) {
    const std::string significant = all.substr(first_nonzero);
    const long n = static_cast<long>(significant.size());
    const long p = static_cast<long>(whole.size()) - static_cast<long>(first_nonzero);
    const long kept = std::min(n, 18L);
    if (p + exponent >= 4933) {
      number.value = std::ldexp(1.0L, 127);
    } else if (p + exponent > -4933) {
      const long k = p + exponent - kept;
      const std::string text = significant.substr(0, static_cast<std::size_t>(kept)) + "e" +
                               std::to_string(k);
      number.value = std::strtold(text.c_str(), nullptr);
      if (std::fpclassify(number.value) != FP_NORMAL) {
        number.certainty = Certainty::kUndecided;
      } else if (k > 27 || k < -27) {
        number.certainty = Certainty::kClose;
      }
    }
  }
  if (negative) number.value = -number.value;
  return number;
}

}  // namespace model_detail

// The number at the start of `text`, by the rules.
inline ModelNumber ModelParseNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && model_detail::Blank(text[at])) ++at;
  if (at == text.size()) return {0.0L, Certainty::kExact};
  if (text[at] == '&') return model_detail::Radix(text.substr(at + 1));
  return model_detail::Decimal(text.substr(at));
}

// Whether `got` is what the model allows.
inline bool Agrees(const ModelNumber& want, long double got) {
  switch (want.certainty) {
    case Certainty::kExact:
      return got == want.value && std::signbit(got) == std::signbit(want.value);
    case Certainty::kClose:
      return std::fabs(got - want.value) <= std::fabs(want.value) * std::ldexp(1.0L, -58);
    case Certainty::kUndecided:
      return true;
  }
  return false;
}

// Rounding to a 32-bit integer, half to even: false when out of range.
inline bool ModelRound(long double value, std::int32_t* result) {
  const long double rounded = std::nearbyint(value);  // the default mode: nearest, ties to even
  if (!(rounded >= -2147483648.0L && rounded <= 2147483647.0L)) return false;
  *result = static_cast<std::int32_t>(rounded);
  return true;
}

}  // namespace tidy::fuzzing
