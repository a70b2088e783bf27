// The two 161-byte translation sets and the byte replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/driver_state.h"
#include "platform/error_number.h"
#include "text/byte_string.h"
#include "textmachine/level.h"

namespace tidy {

// The two 161-byte sets: what is replaced, and by what.
struct ReplaceSets {
  FixedText ReplaceFromSet{kSetSize};
  FixedText ReplaceToSet{kSetSize};
};

// ReplaceToSet from the replacement text repeated, ReplaceFromSet from the
// byte values 0-31 and 127-255 (left all NUL with "crlf"; with "lines" the
// places of 9, 10 and 13 stay NUL).
ReplaceSets BuildReplaceSets(ErrorNumber& error, const FilterSettings& settings);

// What the text machine is to judge, from the options; nothing set: the
// translation alone does the copy.
TextRules TextRulesOf(const FilterSettings& settings);
bool ByText(const TextRules& rules);

// The byte that replaces ESC (value 27) by the sets, also where the from set
// leaves ESC alone ("crlf"): what a byte of an escape sequence becomes when
// the table would keep it.
unsigned char EscapeReplacement(const ReplaceSets& sets);

// The table the two sets make, with the kernel that applies it.
TranslationPlan PlanTranslation(const ReplaceSets& sets);

// `text` repeated `count` times; empty for an empty text. A result of 2^31
// bytes or more is empty, with 7.
ByteString FillRepeat(ErrorNumber& error, std::int32_t count, std::string_view text);

// `text` with each byte found in `from_set` replaced by the byte at the
// position of its first occurrence in `to_set`; one pass, so a replaced byte
// is never looked up again. Sets of different lengths: empty, with 5.
ByteString ReplaceAny(ErrorNumber& error, std::string_view from_set, std::string_view to_set,
                      std::string_view text);

// What ReplaceAny does to each byte value, as a table.
TranslationTable CompileTable(std::string_view from_set, std::string_view to_set);

// Applies the plan's table to `count` bytes in place.
void TranslateInPlace(const TranslationPlan& plan, unsigned char* bytes, std::size_t count);

}  // namespace tidy
