// The classes of characters that -safe and -check judge text by, and the
// shapes of the tables tools/gen_unicode_tables.py writes into
// unicode_data.h. The enumerators are the script's CLASSES, in its order.
#pragma once

#include <cstdint>

namespace tidy::unicode {

enum class CharClass : std::uint8_t {
  kPlain,           // everything else: shown, and a base for a variation selector
  kJoiningWord,     // letter, mark or digit of a script where ZWJ and ZWNJ change joining
  kVirama,          // a virama of such a script: a joiner after it is meant
  kIdeograph,       // a unified ideograph: base of U+E0100-U+E01EF
  kEmoji,           // an emoji above ASCII (Emoji or Extended_Pictographic)
  kRegional,        // regional indicator, half a flag
  kEmojiModifier,   // skin tone
  kSpace,           // U+0020 and the other space separators
  kInvisible,       // format or default-ignorable: replaced by -safe
  kVisibleFormat,   // a format character that is drawn (the Arabic number signs)
  kTag,             // U+E0020-U+E007E
  kCancelTag,       // U+E007F
  kVariation,       // a variation selector
  kZwnj,            // U+200C
  kZwj,             // U+200D
  kBom,             // U+FEFF
  kBidiMark,        // LRM, RLM, ALM
  kSeparator,       // U+2028, U+2029
  kBidi,            // the embedding, override and isolate controls
  kC1,              // U+0080-U+009F
  kControl,         // U+0000-U+001F, U+007F
};

struct CharRange {
  char32_t first;
  char32_t last;
  CharClass cls;
};

struct VariationPair {
  char32_t base;
  char32_t selector;
};

// The longest tag letters of an emoji tag sequence the table can hold.
inline constexpr int kMaxTagLetters = 7;

struct TagSequence {
  char32_t base;
  char letters[kMaxTagLetters + 1];  // the tags less 0xE0000, as ASCII
};

}  // namespace tidy::unicode
