// Counting and splitting a text into fields at a set of delimiter bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text/byte_string.h"

namespace tidy {

// A 1-based array of a fixed number (at least 1) of texts, all empty at first.
class FieldArray {
 public:
  explicit FieldArray(std::int32_t count);
  std::int32_t Count() const { return static_cast<std::int32_t>(fields_.size()); }
  ByteString& operator()(std::int32_t index) {
    return fields_[static_cast<std::size_t>(index - 1)];
  }
  const ByteString& operator()(std::int32_t index) const {
    return fields_[static_cast<std::size_t>(index - 1)];
  }

 private:
  std::vector<ByteString> fields_;
};

// 1 plus the number of bytes of `text` that are in `delimiters`; 1 for an
// empty set.
std::int32_t FieldCount(std::string_view text, std::string_view delimiters);

// Fills every element of `fields` with the next field of `text`; elements past
// the end of the text become empty. An empty set leaves the array unchanged.
void SplitFields(ErrorNumber& error, FieldArray& fields, std::string_view text,
                 std::string_view delimiters);

}  // namespace tidy
