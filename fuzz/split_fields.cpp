// FieldCount and SplitFields against a byte-by-byte split. Input: one byte
// with the size of the delimiter set (low two bits, 0-3) and how many
// elements the array has beside the field count (bits 2-4: -3 to +4), then
// the set, then the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "text/fields.h"

namespace {

std::vector<std::string> Model(std::string_view text, std::string_view set) {
  std::vector<std::string> fields(1);
  for (const char c : text) {
    if (set.find(c) != std::string_view::npos) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t set_size = std::min<std::size_t>(data[0] & 0x03, rest.size());
  const std::string_view set = rest.substr(0, set_size);
  const std::string_view text = rest.substr(set_size);
  const int beside = ((data[0] >> 2) & 0x07) - 3;

  const std::int32_t count = tidy::FieldCount(text, set);
  const std::vector<std::string> want =
      set.empty() ? std::vector<std::string>(1) : Model(text, set);
  if (count != static_cast<std::int32_t>(want.size())) Fail("FieldCount differs");

  const std::int32_t elements = std::max(1, count + beside);
  tidy::FieldArray fields(elements);
  for (std::int32_t k = 1; k <= elements; ++k) fields(k) = "old " + std::to_string(k);
  tidy::ErrorNumber error;
  tidy::SplitFields(error, fields, text, set);
  if (error.Word() != 0) Fail("SplitFields recorded an error");
  for (std::int32_t k = 1; k <= elements; ++k) {
    // An empty set leaves the array as it was; otherwise element k is field k
    // (never the rest of the text), and elements past the last field are empty.
    const std::string expected = set.empty() ? "old " + std::to_string(k)
                                 : k <= count ? want[static_cast<std::size_t>(k - 1)]
                                              : std::string();
    if (fields(k) != expected) Fail("SplitFields differs");
  }
  return 0;
}
