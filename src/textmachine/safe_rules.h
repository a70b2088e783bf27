// Which characters -safe replaces: everything -lines -utf8 replaces, and the
// invisible and format characters, except where text needs them. Some
// characters are judged by what follows them (a CR, a ZWJ between two
// letters, the tags of a flag); they are held until it comes, so the
// verdicts come in input order but may come later than the character. The
// state is a few bytes: input cut anywhere, fed in pieces to one filter,
// gives the same verdicts as in one piece.
//
// Kept:
// - TAB, LF, and CR when LF follows it;
// - a BOM as the first unit of the input;
// - ZWJ or ZWNJ after a virama, or between two letters, marks or digits of
//   a script whose letters join or stack with them (Arabic, Syriac,
//   Mongolian, N'Ko, the Brahmic scripts, ...), and ZWJ between two emoji
//   (an emoji, a skin tone, or an emoji's variation selector or flag tag
//   before it; an emoji after it);
// - a variation selector right after its base: a standardized or emoji
//   variation sequence, U+FE0E or U+FE0F after any emoji, U+E0100-U+E01EF
//   after a unified ideograph;
// - the tags of a recommended emoji tag sequence (the flags of England,
//   Scotland, Wales) after their base, with its U+E007F;
// - every other character except the C0 controls and DEL, the C1 controls,
//   the bidirectional controls and marks (LRM, RLM, ALM included), U+2028,
//   U+2029, and the format (Cf) and default-ignorable characters (U+200B,
//   U+2060-U+206F, the Tags block, the Hangul fillers, U+180E, U+FFF9-U+FFFB,
//   ...). The Arabic, Syriac and Kaithi number signs (Prepended_Concatenation_Mark)
//   are format characters that are drawn: kept.
#pragma once

#include <cstdint>

#include "textmachine/char_class.h"
#include "textmachine/finding_class.h"

namespace tidy {

struct SafeVerdict {
  bool replace = false;
  FindingClass cls = FindingClass::kControl;  // why, when replaced
};

// What one call settled.
struct SafeStep {
  // The earliest `released` held characters, all with `released_verdict`.
  std::uint32_t released = 0;
  SafeVerdict released_verdict;
  // Whether the character of this call is held; if not, `verdict` is its own.
  bool held = false;
  SafeVerdict verdict;
};

// Whether a character of this class is kept wherever it stands. What the
// filter remembers of a run of them comes from its first (which settles what
// is held) and its last (which the next character follows): a fast path may
// feed only those two and keep the others unseen.
constexpr bool KeptAnywhere(unicode::CharClass cls) {
  using unicode::CharClass;
  switch (cls) {
    case CharClass::kPlain:
    case CharClass::kJoiningWord:
    case CharClass::kVirama:
    case CharClass::kIdeograph:
    case CharClass::kEmoji:
    case CharClass::kRegional:
    case CharClass::kEmojiModifier:
    case CharClass::kSpace:
    case CharClass::kVisibleFormat:
      return true;
    default:
      return false;
  }
}

class SafeFilter {
 public:
  // The most characters held at once: the tags of the longest flag.
  static constexpr std::uint32_t kMaxHeld = unicode::kMaxTagLetters;

  // The next character of the input, a code point up to U+10FFFF.
  SafeStep Feed(char32_t point);
  // The next unit is no character the filter may keep (an ill-formed byte,
  // an escape sequence): it is replaced as `cls`, and it breaks a word or an
  // emoji sequence as any replaced character does.
  SafeStep FeedReplaced(FindingClass cls);
  // The end of the input: what is held is replaced. The filter is then as
  // new, for the next input.
  SafeStep Finish();

  std::uint32_t held() const { return held_count_; }

 private:
  enum class Holding : std::uint8_t { kNothing, kCr, kJoiner, kTags };

  // Settles what is held, given the class and code point that follow it.
  void Release(char32_t point, unicode::CharClass cls, SafeStep& step);
  SafeVerdict Judge(char32_t point, unicode::CharClass cls, bool& hold);
  bool StartsTags(char32_t point) const;
  void After(char32_t point, unicode::CharClass cls, bool kept);

  bool started_ = false;
  // The unit before the one being judged, once settled.
  char32_t previous_ = 0;
  unicode::CharClass previous_class_ = unicode::CharClass::kControl;
  bool previous_kept_ = false;
  bool emoji_tail_ = false;  // it ends an emoji a ZWJ may follow
  Holding holding_ = Holding::kNothing;
  std::uint32_t held_count_ = 0;
  // For a held joiner: whether a word or an emoji stood before it.
  bool joiner_after_word_ = false;
  bool joiner_after_emoji_ = false;
  // For held tags: the tag sequences still possible, one bit each, and how
  // many tags matched.
  std::uint32_t tag_candidates_ = 0;
  std::uint32_t tag_matched_ = 0;
};

}  // namespace tidy
