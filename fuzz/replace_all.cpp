// ReplaceAll against a plain left-to-right scan. Input: one byte with the
// lengths of the search text (low nibble, 0-15) and of the replacement (high
// nibble), then the search text, the replacement and the text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "text/byte_string.h"

namespace {

std::string Model(std::string_view search, std::string_view replacement, std::string_view text) {
  if (search.empty()) return std::string(text);
  std::string result;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.size() - at >= search.size() && text.compare(at, search.size(), search) == 0) {
      result += replacement;
      at += search.size();
    } else {
      result += text[at++];
    }
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t search_length = std::min<std::size_t>(data[0] & 0x0F, rest.size());
  const std::string_view search = rest.substr(0, search_length);
  rest.remove_prefix(search_length);
  const std::size_t replacement_length = std::min<std::size_t>(data[0] >> 4, rest.size());
  const std::string_view replacement = rest.substr(0, replacement_length);
  const std::string_view text = rest.substr(replacement_length);

  tidy::ErrorNumber error;
  const std::string got = tidy::ReplaceAll(error, search, replacement, text);
  if (got != Model(search, replacement, text) || error.Word() != 0) {
    std::fprintf(stderr, "ReplaceAll differs from the scan (error word %04x)\n", error.Word());
    std::abort();
  }
  return 0;
}
