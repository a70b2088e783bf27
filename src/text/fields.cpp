/*
 * Counts and cuts delimited texts. FieldCount gives the array size SplitFields needs to keep every
 * field, as both take each delimiter byte as a cut of its own: "a,,b" counts 3 and splits into
 * "a", "" and "b".
 */
#include "text/fields.h"

#include <algorithm>
#include <new>

namespace tidy {

FieldArray::FieldArray(std::int32_t count)
    : fields_(static_cast<std::size_t>(std::max(count, std::int32_t{1}))) {}

std::int32_t FieldCount(std::string_view text, std::string_view delimiters) {
  if (delimiters.empty()) return 1;
  const auto delimiting = std::count_if(text.begin(), text.end(), [&](char byte) {
    return delimiters.find(byte) != std::string_view::npos;
  });
  return static_cast<std::int32_t>(delimiting + 1);
}

void SplitFields(ErrorNumber& error, FieldArray& fields, std::string_view text,
                 std::string_view delimiters) {
  if (delimiters.empty()) return;
  std::size_t scan = 0;
  bool used_up = false;
  // The array's size sets the number of rounds; fields beyond it are dropped, not joined to the
  // last element.
  for (std::int32_t k = 1; k <= fields.Count(); ++k) {
    std::string_view field;
    if (!used_up) {
      // After a trailing delimiter `scan` equals the text's size, which gives one last empty
      // field.
      const std::size_t end = text.find_first_of(delimiters, scan);
      if (end == std::string_view::npos) {
        field = text.substr(scan);
        used_up = true;
      } else {
        field = text.substr(scan, end - scan);
        scan = end + 1;
      }
    }
    try {
      fields(k) = ByteString(field);
    } catch (const std::bad_alloc&) {
      // Earlier elements keep their new fields, this one and later ones their old.
      RecordError(error, errnum::kOutOfMemory);
      return;
    }
  }
}

}  // namespace tidy
