/*
 * Checks the reading of numbers from text, their rounding to 32 bits and their writing back as
 * text. ParseNumber gives a value for whatever number starts the text and 0 when there is none,
 * while ScanNumber also tells how many bytes that number took. The two are held to the same value
 * on a shared table. Values are long double throughout, and the expected ones are written with the
 * L suffix so that they are not first rounded to double.
 */
#include "text/numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tidy {
namespace {

using namespace std::string_literals;

struct ParseCase {
  std::string text;
  long double expected;
};

void ExpectParses(const ParseCase& c) {
  // The value is cast to double for the message alone; the comparison keeps full precision.
  const long double value = ParseNumber(c.text);
  // Exact comparison: each expected value is the nearest long double.
  EXPECT_EQ(value, c.expected) << "\"" << c.text << "\" gave " << static_cast<double>(value);
}

TEST(ParseNumberTest, Decimal) {
  // Decimal text that is too large gives this value with the text's sign, not infinity: "-1e5000"
  // gives minus 2^127. Text that is too small gives 0.
  const long double two_127 = std::ldexp(1.0L, 127);
  // Reading stops at the first byte that cannot continue the number, and an exponent without
  // digits is left out, so "1e+" is 1. D marks an exponent as E does. Digits after the 18th
  // significant one count as zeros: 12345678901234567890 is read as 12345678901234567800.
  const ParseCase cases[] = {
      {"65", 65},           {"  65", 65},        {"\t65", 65},
      {"\n65", 65},         {"+65", 65},         {"\r65", 0},  // CR is not a blank
      {"-65", -65},         {"65abc", 65},       {"65 7", 65},
      {"65,5", 65},         {"65.5", 65.5L},     {".5", 0.5L},
      {"5.", 5},            {"1.2.3", 1.2L},     {"1e2", 100},
      {"1E+2", 100},        {"1d2", 100},        {"1D2", 100},
      {"100", 100},         {"25e-1", 2.5L},     {"1e", 1},
      {"1ex", 1},           {"1e+", 1},          {"1.5e", 1.5L},
      {"e5", 0},            {".", 0},            {"-", 0},
      {"+-5", 0},           {"--5", 0},          {"abc", 0},
      {"", 0},              {"   ", 0},          {"0.0", 0},
      {"000123", 123},      {"0.001", 0.001L},   {"0.1", 0.1L},
      {"123.456e2", 12345.6L}, {"1e27", 1e27L},  {"1e-27", 1e-27L},
      {"1.000", 1},         {"1e002", 100},      {"- 5", 0},
      {"12345678901234567890", 12345678901234567800.0L},
      {"1234567890123456789e1", 12345678901234567800.0L},
      {"0.0000000012345678901234567890", 1.23456789012345678e-9L},  // 19th, 20th dropped
      {"1e99999", two_127}, {"1e4932", two_127}, {"-1e5000", -two_127},
      {"1e-5000", 0},       {"1e-99999", 0},     {"0e99999", 0},
  };
  for (const ParseCase& c : cases) ExpectParses(c);
}

TEST(ParseNumberTest, ExtremeExponentsStayFinite) {
  // The last bits of these are not exact; they must be near and finite.
  const struct {
    const char* text;
    long double expected;
  } cases[] = {{"1e4931", 1e4931L}, {"1e-4932", 1e-4932L}, {"99e-4934", 9.9e-4933L},
               {"1e300", 1e300L}, {"1e-300", 1e-300L}};
  for (const auto& c : cases) {
    const long double value = ParseNumber(c.text);
    ASSERT_TRUE(std::isfinite(value)) << c.text;
    // Must hold before the logarithm below, which has no finite value for 0.
    ASSERT_GT(value, 0) << c.text;
    // The logarithm of the ratio is 0 for equal values and measures the relative error, so one
    // tolerance serves for 1e4931 and 1e-4932 alike. 1e-12 here allows a relative error of about
    // 2.3e-12.
    EXPECT_NEAR(static_cast<double>(std::log10(value / c.expected)), 0.0, 1e-12) << c.text;
  }
}

TEST(ParseNumberTest, Radix) {
  // Without a suffix the number of hex digits written, leading zeros included, picks a signed
  // width: up to 4 digits 16 bits, up to 8 digits 32 bits, more 64 bits. So &H8000 is 32768 -
  // 65536 = -32768, but &H08000 has five digits and stays 32768. A suffix overrides this: & reads
  // &HFFFF as 65535. A number of more than 64 bits gives 0.
  const ParseCase cases[] = {
      {"&H41", 65},
      {"&h41", 65},
      {"&B1000001", 65},
      {"&O101", 65},
      {"&Q101", 65},
      {"&101", 65},
      {"  &H41", 65},
      {"&hff", 255},
      {"&HFF", 255},
      {"&17", 15},
      {"&b102", 2},
      {"&H1G", 1},
      {"&H", 0},
      {"&HG", 0},
      {"&9", 0},
      {"&", 0},
      {"&o8", 0},
      // Sizes and suffixes.
      {"&HFFFF", -1},
      {"&HFFFFFFFF", -1},
      {"&HFFFFFFFFFFFFFFFF", -1},
      {"&B1111111111111111", -1},
      {"&H7FFF", 32767},
      {"&H8000", -32768},
      {"&H0FFFF", 65535},
      {"&H08000", 32768},
      {"&HFFFF&", 65535},
      {"&HFFFF%", -1},
      {"&HFFFF?", 65535},
      {"&HFFFF???", 65535},
      {"&HFFFF ?", -1},  // a suffix counts only directly after the digits
      {"&H10000", 65536},
      {"&H7FFFFFFF", 2147483647},
      {"&H80000000", -2147483648.0L},
      {"&H080000000", 2147483648.0L},
      {"&HFFFFFFFF&", -1},
      {"&HFFFFFFFF&&", 4294967295.0L},
      {"&H100000000", 4294967296.0L},
      {"&HFFFFFFFFFFFFFFFF?", 0},
      {"&H8000000000000000?", 0},
      {"&H7FFFFFFFFFFFFFFF?", 9223372036854775807.0L},
      {"&1777777777777777777777", -1},  // 2^64 - 1 in octal
      {"&2000000000000000000000", 0},   // 2^64: more than 64 bits
      {"&H10000000000000000", 0},
  };
  for (const ParseCase& c : cases) ExpectParses(c);
}

TEST(ScanNumberTest, TellsWhereTheNumberEnds) {
  // The bytes used include leading blanks and a suffix, but nothing after them: "  65" uses 4. At
  // most two & or three ? belong to a suffix, so "&HFFFF&&&" uses 8 of its 9 bytes. Both "0" and
  // "abc" have the value 0, and `used` is what tells them apart.
  const struct {
    std::string text;
    std::size_t used;  // 0: no well-formed number at the start
    long double value;
  } cases[] = {
      {"65", 2, 65},           {"  65", 4, 65},         {"\t65", 3, 65},
      {"65 ", 2, 65},          {"65abc", 2, 65},        {"+65", 3, 65},
      {"-0.4", 4, -0.4L},      {"0", 1, 0},             {"0.", 2, 0},
      {".5", 2, 0.5L},         {"1.2.3", 3, 1.2L},      {"25e-1", 5, 2.5L},
      {"1e", 1, 1},            {"1e+", 1, 1},           {"1ex", 1, 1},
      {"1E+2x", 4, 100},       {"", 0, 0},              {"   ", 0, 0},
      {"abc", 0, 0},           {".", 0, 0},             {"-", 0, 0},
      {"e5", 0, 0},            {"+-5", 0, 0},           {"0x41", 1, 0},
      {"\r65", 0, 0},         {"&H41", 4, 65},         {" &H2E", 5, 46},
      {"&H41x", 4, 65},        {"&HFFFF&", 7, 65535},   {"&HFFFFFFFF&&", 12, 4294967295.0L},
      {"&HFFFF&&&", 8, 65535}, {"&HFFFF%", 7, -1},      {"&HFFFF???", 9, 65535},
      {"&HFFFF????", 9, 65535}, {"&101", 4, 65},        {"&", 0, 0},
      {"&H", 0, 0},            {"&HG", 0, 0},           {"&9", 0, 0},
      {"&H10000000000000000", 0, 0},
  };
  for (const auto& c : cases) {
    const NumberScan scan = ScanNumber(c.text);
    EXPECT_EQ(scan.used, c.used) << "\"" << c.text << "\"";
    EXPECT_EQ(scan.value, c.value) << "\"" << c.text << "\"";
    // Callers may move between the two functions without seeing another value, also where no
    // number is found.
    EXPECT_EQ(scan.value, ParseNumber(c.text)) << "\"" << c.text << "\"";
  }
}

TEST(RoundToInt32Test, NearestWithTiesToEven) {
  // The range is checked after rounding. 2147483647.5 ties to the even 2147483648, which does not
  // fit, while -2147483648.5 ties to -2147483648, which does. Infinity and NaN are refused.
  const struct {
    long double value;
    bool ok;
    std::int32_t result;
  } cases[] = {
      {0.5L, true, 0},
      {1.5L, true, 2},
      {2.5L, true, 2},
      {3.5L, true, 4},
      {-0.5L, true, 0},
      {-1.5L, true, -2},
      {-2.5L, true, -2},
      {-0.4L, true, 0},
      {65.5L, true, 66},
      {66.5L, true, 66},
      {0.5000000001L, true, 1},
      {255.5L, true, 256},
      {2147483647.0L, true, 2147483647},
      {2147483646.5L, true, 2147483646},
      {2147483647.5L, false, 0},
      {-2147483648.5L, true, -2147483647 - 1},
      {-2147483649.0L, false, 0},
      {1e300L, false, 0},
      {std::numeric_limits<long double>::infinity(), false, 0},
      {std::numeric_limits<long double>::quiet_NaN(), false, 0},
  };
  for (const auto& c : cases) {
    // Not the expected result of any case, so a success that stores nothing is caught.
    std::int32_t result = 12345;
    EXPECT_EQ(RoundToInt32(c.value, &result), c.ok) << static_cast<double>(c.value);
    // After a refusal the stored value is not looked at, so callers must go by the returned flag.
    if (c.ok) {
      EXPECT_EQ(result, c.result) << static_cast<double>(c.value);
    }
  }
}

TEST(NumberToTextTest, SignPositionThenDigits) {
  // The first byte is "-" for a negative number and a space otherwise, so 7 and -7 would take the
  // same width. Negative zero counts as zero and gets the space. Whole numbers have no decimal
  // point, and a fraction below 1 keeps its leading 0.
  const struct {
    long double value;
    std::string text;
  } cases[] = {
      {1, " 1"},
      {9, " 9"},
      {15, " 15"},
      {0, " 0"},
      {-0.0L, " 0"},
      {-7, "-7"},
      {255, " 255"},
      {-2147483648.0L, "-2147483648"},
      {999999999999999.0L, " 999999999999999"},
      {1.5L, " 1.5"},
      {-0.25L, "-0.25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NumberToText(c.value), c.text) << static_cast<double>(c.value);
  }
}

}  // namespace
}  // namespace tidy
